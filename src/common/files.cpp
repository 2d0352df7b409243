#include "common/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <deque>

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

}  // namespace vdc::files
