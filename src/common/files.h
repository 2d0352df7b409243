// Small file-system helpers for files that someone else may have put in the
// program's way: opened without following a final symbolic link, read
// without blocking on a FIFO or a device, and paths judged by who may change
// what they name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/failures.h"

namespace vdc {

/// A file that does not hold valid UTF-8 text.
class UnicodeFailure : public ValueFailure {
 public:
  using ValueFailure::ValueFailure;
  const char* kind() const noexcept override { return "UnicodeDecodeError"; }
};

}  // namespace vdc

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

/// The whole file as UTF-8 text with line ends read as line feeds ("\r\n" and
/// a lone "\r" each become "\n"). `what` names the file in failure messages,
/// e.g. "configuration file", and so does `shown` (default: `path`), where
/// `path` is a copy of the file the operator named. Raises OSFailure or
/// UnicodeFailure.
std::string readTextFile(const std::string& path, const std::string& what, const std::string& shown = {});

/// Number of the line (from 1) on which the byte at `offset` stands.
std::size_t lineAt(const std::string& text, std::size_t offset);

/// The step at which replaceAtomically failed, with its errno.
struct ReplaceError {
  enum class Step { NotAFile, CreateTemporary, SetMode, Write, Flush, Rename } step;
  int error = 0;
  /// The new file, which is gone again.
  std::string temporary;
  /// NotAFile: what stands at the path instead ("a character device").
  std::string found;
};

/// What a directory entry of this mode is, for a message about an entry that
/// is no regular file: "a character device", "a symbolic link", "a folder".
std::string kindOfEntry(mode_t mode);

/// How replaceAtomically makes the new file.
struct Replacement {
  /// Its permission bits, whatever the umask.
  mode_t mode = 0640;
  /// Its owner, when it is to be given one (as far as the process may; a
  /// refusal leaves the process's own).
  std::optional<std::pair<uid_t, gid_t>> owner;
  /// Runs once the new file exists, before the content is written.
  std::function<void()> beforeWrite;
  /// Whether a regular file that the new one replaces gives it its mode, owner
  /// and group in place of `mode` and `owner`.
  bool keepReplaced = false;
};

/// Replaces the file at `path` by one holding `content`, so that a reader
/// sees the old file or the new one, never a part: written to a new file of
/// this process's own in the same folder, flushed to the disk, renamed over
/// `path`, and the folder flushed too, so that the rename lasts (a folder
/// that cannot be flushed leaves the new file in place all the same). None
/// when that worked; otherwise the new file is removed and the old one stays.
/// Only a regular file is replaced: a device, pipe, socket, folder or
/// symbolic link at `path` (/dev/null given for "no file") stays as it is.
std::optional<ReplaceError> replaceAtomically(const std::string& path, std::string_view content,
                                              const Replacement& how);

}  // namespace vdc::files
