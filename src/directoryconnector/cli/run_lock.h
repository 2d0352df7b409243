// One writing run at a time: a run that writes to a server (or deletes from a
// directory) holds an flock(2) on a lock file named after what it writes to,
// so that a hand run and the timer's run against the same server exclude each
// other, and runs against different servers never wait for each other. The
// lock is the kernel's: it goes with the process, however the process ends.
#pragma once

#include <string>
#include <string_view>

#include "common/failures.h"

namespace vdc {

/// The folder of the default lock files: root and the service's dynamic user can both use it.
inline constexpr std::string_view kLockFolder = "/run/lock";

/// An flock held on a lock file until destroyed.
class RunLock {
 public:
  RunLock() = default;
  RunLock(RunLock&& other) noexcept;
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;
  ~RunLock();

  /// Takes the lock on `path` without waiting, creating the file when it is
  /// missing; the folder and the file are opened without following links.
  /// Raises RunSkipped naming the holder's pid and start time when another
  /// process holds it, an OSFailure when the file cannot be opened.
  /// `target`: what the runs it keeps apart write to ("server", "directory").
  static RunLock take(const std::string& path, std::string_view target = "server");

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

/// The default lock file of runs that write to `target` (the server's
/// endpoint and the root group, or the directory's address):
/// /run/lock/vesk-directory-connector-<hash of target>.lock.
std::string defaultLockPath(std::string_view target);

}  // namespace vdc
