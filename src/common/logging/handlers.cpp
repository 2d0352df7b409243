#include "common/logging/handlers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/files.h"
#include "common/logging/constants.h"
#include "common/logging/logging.h"
#include "common/logging/secrets.h"

namespace vdc::logging {

namespace {

// Returns string literals, so SystemFailure can keep the bare pointer for as long as it lives.
const char* errnoKind(int error) {
  switch (error) {
    case ENOENT: return "FileNotFoundError";
    case EACCES:
    case EPERM: return "PermissionError";
    case EISDIR: return "IsADirectoryError";
    case ENOTDIR: return "NotADirectoryError";
    case EEXIST: return "FileExistsError";
    default: return "OSError";
  }
}

OSFailure refusal(const std::string& path, std::string_view reason) {
  return OSFailure(fmt::format("Refusing to log to {}: it is {}", quoteText(path), reason));
}

// A file that a run as root creates in the log folder of the service's runs
// must stay writable for them, or the service could no longer log after a
// hand run: in a folder of another user the file is that user's; in root's
// folder that its group may write (a log group), it is the group's to write.
void giveToFolderOwner(int fd, const std::string& path) {
  if (::geteuid() != 0) return;
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return;
  const bool otherOwner = st.st_uid != 0;
  const bool groupFolder = !otherOwner && st.st_gid != 0 && (st.st_mode & S_IWGRP);
  if (!otherOwner && !groupFolder) return;
  if (::fchown(fd, otherOwner ? st.st_uid : 0, st.st_gid) != 0) return;
  // Its group members may replace the file anyway: appending to it gives them no more.
  if (groupFolder && ::fchmod(fd, 0660) != 0) {
    // Left 0640: the group's runs then name the file in a logging error.
  }
}

// A run as root may log into a folder that others can write: a link planted
// at the path must not make it append to another file, and a pipe must not
// block it. Only a regular file is taken; a new one is not readable by all.
int openLogFile(const std::string& path) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK;
  int fd = files::openNoFollow(path, kFlags).release();
  if (fd < 0 && errno == ENOENT) {
    fd = files::openNoFollow(path, kFlags | O_CREAT | O_EXCL, 0640).release();
    if (fd >= 0) giveToFolderOwner(fd, path);
    else if (errno == EEXIST) fd = files::openNoFollow(path, kFlags).release();
  }
  if (fd < 0) {
    const int error = errno;
    struct stat link {};
    if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      throw refusal(path, "a symbolic link");
    // A pipe or socket without a reader: opening it does not block, it fails.
    if (error == ENXIO) throw refusal(path, "not a regular file");
    throw SystemFailure(error, path);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    throw SystemFailure(error, path);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw refusal(path, "not a regular file");
  }
  return fd;
}

// A run as root rotating the service's log: the new file stays the service
// user's, or that user could no longer write its log.
void keepOwner(int fd, const struct stat& replaced) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_uid == replaced.st_uid && st.st_gid == replaced.st_gid)) return;
  if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
    // Not permitted (a run that is not root): the file is the running user's, as any new file.
  }
}

}  // namespace

SystemFailure::SystemFailure(int error, const std::string& path)
    : OSFailure(fmt::format("[Errno {}] {}: {}", error, std::strerror(error), quoteText(path))),
      error_(error),
      kind_(errnoKind(error)) {}

void Handler::setLevel(int level) {
  // The new level must be stored before the refresh, since loggers compute their cached thresholds
  // from handler levels.
  level_.store(level, std::memory_order_relaxed);
  refreshThresholds();
}

std::shared_ptr<Formatter> Handler::formatter() const {
  std::lock_guard lock(formatterMutex_);
  // The caller gets its own shared pointer, so a formatter replaced meanwhile stays alive until
  // its last user is done.
  return formatter_;
}

void Handler::setFormatter(std::shared_ptr<Formatter> formatter) {
  std::lock_guard lock(formatterMutex_);
  formatter_ = std::move(formatter);
}

std::string Handler::format(LogRecord& record) const {
  auto f = formatter();
  if (f) return f->format(record);
  static const Formatter plain;
  return plain.format(record);
}

void Handler::handle(LogRecord& record) {
  // The mutex is not recursive: an emit must not lead back to handle() of the same handler on the
  // same thread.
  std::lock_guard lock(lock_);
  try {
    emit(record);
  } catch (const Interrupted&) {
    // This clause stands first because the later ones would turn the interruption into a mere
    // report.
    throw;
  } catch (const std::exception& e) {
    handleError(record, &e);
  } catch (...) {
    handleError(record, nullptr);
  }
}

void Handler::handleError(const LogRecord& record, const std::exception* failure) const {
  // The report shows the message, which may hold a secret: mask it as the line would be.
  std::string text = fmt::format("--- Logging error ---\n{}\nMessage: {}\nHandler: {}\n",
                                 failure ? describeFailure(*failure) : std::string("unknown failure"),
                                 quoteText(record.message), describe());
  text = secret_filter().mask(std::move(text));
  // Written directly to the stream and not through a logger, so a failing handler cannot set off
  // itself again.
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

// For example `<StreamHandler "console" <stderr> (INFO)>`; name and target are left out when
// absent.
std::string Handler::describe() const {
  std::string description = "<" + kindName();
  if (name_) description += " \"" + *name_ + "\"";
  if (auto t = target(); !t.empty()) description += " " + t;
  return description + " (" + levelName(level()) + ")>";
}

StreamHandler::StreamHandler(std::FILE* stream) : file_(stream) {}
StreamHandler::StreamHandler(std::ostream& stream) : ostream_(&stream) {}

bool StreamHandler::isTerminal() const { return file_ && ::isatty(::fileno(file_)) == 1; }

std::string StreamHandler::target() const {
  if (file_ == stderr) return "<stderr>";
  if (file_ == stdout) return "<stdout>";
  return ostream_ ? "<stream>" : "<file>";
}

void StreamHandler::write(const std::string& line) {
  if (ostream_) {
    *ostream_ << line << '\n';
    ostream_->flush();
    return;
  }
  // A file handler whose reopening failed has no stream, and its lines are dropped here.
  if (!file_) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fputc('\n', file_);
  // A buffered stream may report a write error, such as a full disk, only when it is flushed.
  if (std::fflush(file_) != 0) throw SystemFailure(errno, target());
}

void StreamHandler::emit(LogRecord& record) { write(format(record)); }

FileHandler::FileHandler(std::string path) : path_(std::move(path)) { reopen(); }

FileHandler::~FileHandler() { close(); }

void FileHandler::reopen() {
  close();
  const int fd = openLogFile(path_);
  // On success the stream takes over the descriptor, and fclose releases both; on failure the
  // descriptor still has to be closed by hand.
  file_ = ::fdopen(fd, "a");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    throw SystemFailure(error, path_);
  }
  // Appending starts at the end; the size check of rotation reads the position.
  std::fseek(file_, 0, SEEK_END);
}

void FileHandler::close() {
  if (file_) std::fclose(file_);
  // Resetting the pointer makes a second close harmless, as when doRollover closes and then reopen
  // does so again.
  file_ = nullptr;
}

RotatingFileHandler::RotatingFileHandler(std::string path, long long maxBytes, long long backupCount,
                                         bool emptyWithoutCopies)
    : FileHandler(std::move(path)),
      maxBytes_(maxBytes),
      backupCount_(backupCount),
      emptyWithoutCopies_(emptyWithoutCopies) {}

void RotatingFileHandler::emit(LogRecord& record) {
  // Formatted first, because the length of the line decides whether to rotate.
  const std::string line = format(record);
  if (maxBytes_ > 0 && (backupCount_ > 0 || emptyWithoutCopies_) && file_) {
    const long position = std::ftell(file_);
    // The extra 1 is the line break. With a limit of 100 and a position of 90, a line of 9 bytes
    // reaches 100 and rotates first, while one of 8 bytes ends at 99 and is appended.
    if (position >= 0 && position + static_cast<long long>(line.size()) + 1 >= maxBytes_) doRollover();
  }
  write(line);
}

void RotatingFileHandler::doRollover() {
  namespace fs = std::filesystem;
  if (backupCount_ <= 0) {
    // No copy to keep: the file starts again empty, so it never outgrows the limit.
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), 0) != 0) throw SystemFailure(errno, path_);
    std::fseek(file_, 0, SEEK_END);
    return;
  }
  struct stat replaced {};
  const bool known = ::fstat(::fileno(file_), &replaced) == 0;
  close();
  std::error_code ignored;
  auto copy = [this](long long n) { return fs::path(path_ + "." + std::to_string(n)); };
  for (long long i = backupCount_ - 1; i >= 1; --i) {
    if (fs::exists(copy(i), ignored)) fs::rename(copy(i), copy(i + 1), ignored);
  }
  fs::rename(path_, copy(1), ignored);
  reopen();
  if (known) keepOwner(::fileno(file_), replaced);
}

RichConsoleHandler::RichConsoleHandler(RichConsole& console) : console_(&console) {
  for (const auto& [level, color] : LOG_COLORS) {
    std::string c = color;
    if (c.find("thin") != std::string::npos) {
      if (c == "thin_white") c = "rgb(48,48,48)";
      else if (c == "thin_yellow") c = "rgb(128,128,0)";
      else c.erase(0, c.starts_with("thin_") ? 5 : 0);
      styles_.emplace(level, std::pair("[not bold][" + c + "]", "[/" + c + "][/not bold]"));
    } else if (auto bold = c.find("bold_"); bold != std::string::npos) {
      // "bold_green" becomes "[bold][bright_green]", closed in reverse order by
      // "[/bright_green][/bold]".
      c.replace(bold, 5, "bright_");
      styles_.emplace(level, std::pair("[bold][" + c + "]", "[/" + c + "][/bold]"));
    } else {
      styles_.emplace(level, std::pair("[not bold][" + c + "]", "[/" + c + "][/not bold]"));
    }
  }
}

void RichConsoleHandler::emit(LogRecord& record) {
  auto style = styles_.find(record.levelname);
  // Thrown inside emit, so handle() reports it and the record is dropped.
  if (style == styles_.end()) throw KeyFailure(quoteText(record.levelname));
  record.extra.insert_or_assign("log_color", style->second.first);
  record.extra.insert_or_assign("reset", style->second.second);
  console_->print(format(record));
}

std::shared_ptr<ObservableHandler> observable_handler() { return ObservableHandler::instance(); }

void ObservableHandler::attach_observer(LogObserver& observer) {
  auto self = instance();
  bool attached = false;
  for (const auto& h : get_all_handlers({HandlerKind::Observable}))
    if (h == self) attached = true;
  if (!attached) logger().addHandler(self);
  std::lock_guard lock(observersMutex_);
  // Attaching twice has no further effect. Only the address is kept, so an observer must be
  // detached before it is destroyed.
  if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end())
    observers_.push_back(&observer);
}

void ObservableHandler::detach_observer(LogObserver& observer) {
  bool none;
  {
    std::lock_guard lock(observersMutex_);
    std::erase(observers_, &observer);
    none = observers_.empty();
  }
  // Runs after the observers' lock is released, so the two locks are not nested.
  if (none) remove_all_handlers(HandlerKind::Observable);
}

void ObservableHandler::emit(LogRecord& record) {
  std::vector<LogObserver*> observers;
  {
    std::lock_guard lock(observersMutex_);
    // Calling from a copy lets an observer attach or detach during its callback without blocking
    // on this mutex. One detached meanwhile by another thread may still receive this line.
    observers = observers_;
  }
  if (observers.empty()) return;
  const std::string text = formatter() ? format(record) : secret_filter().mask(record.message);
  for (LogObserver* o : observers) {
    // Caught for each observer separately, so an exception from one does not keep the line from
    // the rest.
    try {
      o->messageChanged(*this, text);
    } catch (const std::exception& e) {
      handle_log_exception(e);
    }
  }
}

HandlerKind kindOf(const Handler& h) {
  // typeid yields the object's actual class; a dynamic_cast to FileHandler would accept a rotating
  // handler too.
  const std::type_info& t = typeid(h);
  if (t == typeid(StreamHandler)) return HandlerKind::Stream;
  if (t == typeid(FileHandler)) return HandlerKind::File;
  if (t == typeid(RotatingFileHandler)) return HandlerKind::RotatingFile;
  if (t == typeid(NullHandler)) return HandlerKind::Null;
  if (t == typeid(RichConsoleHandler)) return HandlerKind::RichConsole;
  if (t == typeid(ObservableHandler)) return HandlerKind::Observable;
  return HandlerKind::Other;
}

}  // namespace vdc::logging
