#include "directoryconnector/config/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/files.h"
#include "common/interrupt.h"
#include "common/utf8.h"
#include "common/value.h"

namespace vdc {

namespace {

// Far beyond any real configuration; stops a device such as /dev/zero from
// being read until memory runs out.
constexpr std::size_t MAX_FILE_SIZE = 64 * 1024 * 1024;

std::string systemError(int error) { return std::strerror(error); }

using files::FileDescriptor;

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

std::string credentialOrPath(const std::string& path, const std::optional<std::string>& credentialsDirectory) {
  if (!credentialsDirectory || credentialsDirectory->empty()) return path;
  const std::string base = path.substr(path.find_last_of('/') + 1);
  if (base.empty() || base == "." || base == "..") return path;
  const std::string credential = *credentialsDirectory + "/" + base;
  struct stat st {};
  return ::stat(credential.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? credential : path;
}

void replaceFileContents(const std::string& path, const std::string& text, const std::string& what,
                         const std::function<void()>& beforeWrite) {
  const auto fail = [&](const std::string& reason) -> OSFailure {
    return OSFailure("Cannot rewrite the " + what + " " + quoteText(path) + ": " + reason);
  };
  // Opened without following a link: the file at the path itself is judged
  // and replaced, never one that a planted link points to.
  const files::FileDescriptor original = files::openNoFollow(path, O_RDONLY | O_NONBLOCK);
  if (!original.valid()) throw fail(errno == ELOOP ? "it is a symbolic link" : systemError(errno));
  struct stat st {};
  if (::fstat(original.get(), &st) != 0) throw fail(systemError(errno));
  if (!S_ISREG(st.st_mode)) throw fail("it is no regular file");
  // A file that could not be opened for writing is refused, as the plain
  // rewrite would refuse it, although the rename would get past its mode.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) throw fail(systemError(errno));
  const std::string& target = path;
  const auto writeAll = [&](int fd) {
    std::size_t written = 0;
    while (written < text.size()) {
      const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw fail(systemError(errno));
      }
      written += static_cast<std::size_t>(n);
    }
  };
  const auto slash = target.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string temp = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
  FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
  // A folder that takes no new file makes the rewrite fail: rewriting in place
  // could leave a half-written configuration behind.
  if (fd.get() < 0) throw fail("cannot create a temporary file in " + quoteText(dir) + ": " + systemError(errno));

  struct TempGuard {
    std::string path;
    bool keep = false;
    ~TempGuard() {
      if (!keep) ::unlink(path.c_str());
    }
  } guard{temp};

  if (::fchmod(fd.get(), st.st_mode & 07777) != 0) throw fail(systemError(errno));
  // Keep the owner where we may (running as root); otherwise the file stays ours.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    if (::fchown(fd.get(), st.st_uid, st.st_gid) != 0) {
      // Not permitted: the new file belongs to the user running the program.
    }
  }
  if (beforeWrite) beforeWrite();
  writeAll(fd.get());
  if (::fsync(fd.get()) != 0) throw fail(systemError(errno));
  if (::close(fd.release()) != 0) throw fail(systemError(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) throw fail(systemError(errno));
  guard.keep = true;
}

}  // namespace vdc
