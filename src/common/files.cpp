#include "common/files.h"

#include "common/format.h"
#include "common/interrupt.h"
#include "common/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <atomic>

namespace vdc::files {

namespace {

// As the kernel's own limit on links followed in one lookup.
constexpr int kMaxLinks = 40;

std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string workingFolder() {
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return "/";
  std::string folder = cwd;
  std::free(cwd);
  return folder;
}

bool trusted(const struct stat& st, Writers rule) {
  if (st.st_uid != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // a link's own mode means nothing
  const mode_t others = S_ISDIR(st.st_mode) && rule == Writers::RootAndGroup ? S_IWOTH : (S_IWGRP | S_IWOTH);
  if ((st.st_mode & others) == 0) return true;
  // Others may add entries to a sticky folder but not touch root's own; the
  // entry below is judged in its turn.
  return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor openNoFollow(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit) {
  const FileDescriptor fd = openNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buffer[65536];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::optional<UntrustedEntry> untrustedEntry(const std::string& path, Writers rule) {
  if (path.empty()) return std::nullopt;
  std::deque<std::string> pending = componentsOf(path.front() == '/' ? path : joined(workingFolder(), path));
  std::string current = "/";
  struct stat st {};
  if (::lstat("/", &st) != 0) return std::nullopt;
  if (!trusted(st, rule)) return UntrustedEntry{"/", st.st_uid, st.st_mode & 07777};
  int links = 0;
  // Below a folder of root's that no one else may enter (systemd's
  // /var/log/private, which holds the service's log folder), no other user
  // reaches a folder by its path, not even its owner: a folder there that
  // another user owns (the service's dynamic user) is out of their hands.
  // A file is still judged (it may have other links), and so is a folder of
  // root's that others may write.
  bool fenced = false;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      current = folderOf(current);  // judged on the way down already
      fenced = false;
      continue;
    }
    const std::string entry = joined(current, name);
    if (::lstat(entry.c_str(), &st) != 0) return std::nullopt;
    const bool fencedFolder = fenced && S_ISDIR(st.st_mode) && st.st_uid != 0;
    if (!fencedFolder && !trusted(st, rule)) return UntrustedEntry{entry, st.st_uid, st.st_mode & 07777};
    if (!S_ISLNK(st.st_mode)) {
      if (S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & 077) == 0) fenced = true;
      current = entry;
      continue;
    }
    fenced = false;  // the link's target is judged from where it leads
    if (++links > kMaxLinks) return std::nullopt;  // the open that follows fails with ELOOP
    char target[PATH_MAX];
    const ssize_t length = ::readlink(entry.c_str(), target, sizeof target - 1);
    if (length < 0) return std::nullopt;
    const std::string resolved(target, static_cast<std::size_t>(length));
    std::deque<std::string> parts = componentsOf(resolved);
    pending.insert(pending.begin(), parts.begin(), parts.end());
    if (!resolved.empty() && resolved.front() == '/') current.resize(1);  // back to "/"
  }
  return std::nullopt;
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// Far beyond any real configuration; stops a device such as /dev/zero from
// being read until memory runs out.
constexpr std::size_t MAX_FILE_SIZE = 64 * 1024 * 1024;

std::string systemError(int error) { return std::strerror(error); }

}  // namespace

std::size_t lineAt(const std::string& text, std::size_t offset) {
  std::size_t line = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n') ++line;
  return line;
}

std::string readTextFile(const std::string& path, const std::string& what, const std::string& shown) {
  const std::string& named = shown.empty() ? path : shown;
  const auto fail = [&](int error) -> OSFailure {
    return OSFailure("Cannot read the " + what + " " + quoteText(named) + ": " + systemError(error));
  };
  int raw;
  do {
    raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0 && errno == EINTR) throwIfInterrupted();
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) throw fail(errno);
  FileDescriptor fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) throw fail(EISDIR);

  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) {
        throwIfInterrupted();
        continue;
      }
      throw fail(errno);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > MAX_FILE_SIZE)
      throw OSFailure("Cannot read the " + what + " " + quoteText(named) + ": larger than " +
                      std::to_string(MAX_FILE_SIZE / (1024 * 1024)) + " MiB");
  }

  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      text += bytes[i];
    }
  }
  if (const auto bad = utf8::firstInvalid(text); bad != std::string::npos)
    // The offending bytes are not shown: the file may hold a password.
    throw UnicodeFailure("The " + what + " " + quoteText(named) + " is not valid UTF-8 (line " +
                         std::to_string(lineAt(text, bad)) + ")");
  return text;
}

std::string kindOfEntry(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no regular file";
}

std::optional<ReplaceError> replaceAtomically(const std::string& path, std::string_view content,
                                              const Replacement& how) {
  using Step = ReplaceError::Step;
  // A rename would put a plain file in the place of a device or a link: as
  // root, /dev/null itself.
  mode_t mode = how.mode;
  std::optional<std::pair<uid_t, gid_t>> owner = how.owner;
  if (struct stat existing {}; ::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode))
      return ReplaceError{.step = Step::NotAFile, .error = 0, .temporary = {}, .found = kindOfEntry(existing.st_mode)};
    if (how.keepReplaced) {
      mode = existing.st_mode & 07777;
      owner = {{existing.st_uid, existing.st_gid}};
    }
  }
  const std::size_t slash = path.rfind('/');
  const std::string folder = folderOf(path);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  // A name of this process's own in the target's folder, so that the rename
  // stays on one file system.
  static std::atomic<unsigned> counter{0};
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = (folder == "/" ? "" : folder) + "/." + base + "." + std::to_string(::getpid()) + "." +
                std::to_string(counter++) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return ReplaceError{Step::CreateTemporary, errno, temporary, {}};
  const auto failed = [&](Step step) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    return ReplaceError{step, error, temporary, {}};
  };
  if (::fchmod(fd, mode) != 0) return failed(Step::SetMode);
  if (owner && (owner->first != ::geteuid() || owner->second != ::getegid())) {
    if (::fchown(fd, owner->first, owner->second) != 0) {
      // Not permitted: the new file belongs to the user running the program.
    }
  }
  if (how.beforeWrite) {
    try {
      how.beforeWrite();
    } catch (...) {
      ::close(fd);
      ::unlink(temporary.c_str());
      throw;
    }
  }
  for (std::size_t written = 0; written < content.size();) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(Step::Write);
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return failed(Step::Flush);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return failed(Step::Write);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return failed(Step::Rename);
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

}  // namespace vdc::files
