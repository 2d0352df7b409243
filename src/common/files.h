// Small file-system helpers for files that someone else may have put in the
// program's way: opened without following a final symbolic link, read
// without blocking on a FIFO or a device, and paths judged by who may change
// what they name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace vdc::files {

/// A file descriptor closed when the object goes.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

/// open(2) with O_NOFOLLOW and O_CLOEXEC added, retried on EINTR: a symbolic
/// link as the last part of `path` fails with ELOOP. Invalid (errno set) on failure.
FileDescriptor openNoFollow(const std::string& path, int flags, mode_t mode = 0);

/// The contents of the regular file at `path`, at most `limit` bytes; none
/// when nothing is there, when it is a symbolic link, a FIFO, a device or a
/// folder, or when it cannot be read. Opened non-blocking, so that a FIFO
/// planted at the path cannot hold the caller.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit);

/// How strictly `untrustedEntry` judges the entries on a path.
enum class Writers {
  /// Only root may change them: owned by root, not writable by group or others.
  RootOnly,
  /// A folder may also be writable by its group (a log folder given to a
  /// service's group); the owner is still root and others may not write.
  RootAndGroup,
};

/// An entry on a path that someone other than root could change.
struct UntrustedEntry {
  std::string path;  ///< the entry as reached (links resolved before it)
  uid_t owner = 0;
  mode_t mode = 0;   ///< permission bits with set-id and sticky bits
};

/// The first entry on the way to `path` (every folder from "/" down, each
/// symbolic link met, and `path` itself) that a user other
/// than root could change, or replace by renaming: one not owned by root, or
/// writable by group or others. A folder with the sticky bit (like /tmp) may
/// be writable by others when the entry below it is root's own. A relative
/// path is judged from the working folder, whose own folders count too.
/// Below a folder of root's that only root may enter (mode 0700, like
/// systemd's /var/log/private), a folder of another user passes, as no other
/// user, its owner included, reaches it by its path; files there, and root's
/// folders, are judged as anywhere.
/// The walk stops at the first entry that does not exist (nothing is judged
/// below it); none when every entry passes.
std::optional<UntrustedEntry> untrustedEntry(const std::string& path, Writers rule);

/// The folder part of a path: "." for a bare name, "/" for "/name".
std::string folderOf(const std::string& path);

}  // namespace vdc::files
