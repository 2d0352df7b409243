#include "directoryconnector/cli/run_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <utility>

#include "common/format.h"

namespace vdc {

namespace {

// The holder's line in the lock file, written once the lock is taken.
std::string holderLine() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char started[32];
  std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return fmt::format("{} {}\n", ::getpid(), started);
}

// "pid 1234, started 2027-01-04T13:00:00Z" from the lock file, when it names
// a process that is still there; the file is shared with other users, so
// nothing but digits and the time's own characters is taken from it.
std::string describeHolder(int fd) {
  char buffer[64] = {};
  const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
  std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto blank = text.find(' ');
  const auto end = text.find('\n');
  if (blank == std::string::npos || end == std::string::npos || blank == 0 || blank > 10) return "pid unknown";
  const std::string pid = text.substr(0, blank);
  const std::string started = text.substr(blank + 1, end - blank - 1);
  for (const char c : pid)
    if (c < '0' || c > '9') return "pid unknown";
  for (const char c : started)
    if (!((c >= '0' && c <= '9') || c == '-' || c == ':' || c == 'T' || c == 'Z')) return "pid unknown";
  // A holder that could not write its line leaves the line of an earlier run.
  if (::kill(static_cast<pid_t>(std::stol(pid)), 0) != 0 && errno == ESRCH) return "pid unknown";
  return fmt::format("pid {}, started {}", pid, started);
}

[[noreturn]] void cannotOpen(const std::string& path, int error) {
  throw OSFailure(fmt::format(
      "Cannot open the lock file {}: {}. It keeps two writing runs against the same server apart; name a "
      "file in a folder this user may write with the setting lock_file.",
      quoteText(path), std::strerror(error)));
}

int openLockFile(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) cannotOpen(path, errno);
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 3; ++attempt) {
    // Without O_CREAT first: a sticky folder (/run/lock) refuses O_CREAT on
    // another user's file, which the lock file of the other run may be.
    fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 || errno != ENOENT) break;
    fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // The other user of the folder (root, or the service's user) must be able
    // to open it too and write its own pid into it.
    if (fd >= 0) ::fchmod(fd, 0666);
    else if (errno != EEXIST) break;
  }
  const int error = errno;
  ::close(dir);
  if (fd < 0) cannotOpen(path, error);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw OSFailure(fmt::format("The lock file {} is not a regular file", quoteText(path)));
  }
  return fd;
}

}  // namespace

RunLock::RunLock(RunLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

RunLock RunLock::take(const std::string& path, std::string_view target) {
  RunLock lock;
  lock.path_ = path;
  lock.fd_ = openLockFile(path);
  int rc;
  do rc = ::flock(lock.fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) cannotOpen(path, errno);
    throw RunSkipped(fmt::format(
        "Another run holds the lock file {} ({}): it writes to the same {}, so this run is skipped.",
        quoteText(path), describeHolder(lock.fd_), target));
  }
  // Only into a file of one name: a hard link planted in a shared folder
  // could otherwise point the write at another file.
  struct stat st {};
  if (::fstat(lock.fd_, &st) == 0 && st.st_nlink == 1) {
    const std::string line = holderLine();
    if (::ftruncate(lock.fd_, 0) == 0 && ::pwrite(lock.fd_, line.data(), line.size(), 0) < 0) {
      // Written or not, the lock holds; the line only names the holder.
    }
  }
  return lock;
}

std::string defaultLockPath(std::string_view target) {
  // FNV-1a: a stable name for the same target in every run and process.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : target) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{}/vesk-directory-connector-{:016x}.lock", kLockFolder, hash);
}

}  // namespace vdc
