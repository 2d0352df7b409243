// A program started in the background, so that a test can signal it, freeze
// what it talks to, or give it up: its standard output and error go to files,
// and every wait has an upper bound after which the program is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/paths.h"

namespace vdc::test {

class BackgroundProgram {
 public:
  /// Starts argv (no shell) with standard input from /dev/null, or, with
  /// `openInput`, from a pipe that stays open (and empty) while the object lives.
  explicit BackgroundProgram(const std::vector<std::string>& argv, bool openInput = false);
  /// Kills the program (by its pid) if it is still running.
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  /// Whether the program has a handler for the signal, or ignores it (from /proc).
  bool catches(int number) const;
  bool ignores(int number) const;
  /// Spins until the program has a handler for the signal; false after `limit`.
  bool awaitHandler(int number, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  /// Sends a signal to the program, unless it has ended.
  void signal(int number) const;
  /// Waits for the end; after `limit` the program is killed and `hung` is set.
  ProcessResult wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
  bool hung() const { return hung_; }
  std::chrono::steady_clock::duration elapsed() const { return ended_ - started_; }
  /// Standard error as written so far.
  std::string errorOutput() const;
  /// Standard output as written so far.
  std::string output() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;  // the pipe's end that keeps the program's input open
  bool reaped_ = false;
  bool hung_ = false;
  int exitStatus_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point ended_;
};

/// The whole content of a file, empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace vdc::test
