/*
 * Runs work in a forked child and brings back, through a pipe, a text saying how it ended; a
 * second helper delivers a delayed SIGINT.
 */
#include "support/interrupted_child.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "common/failures.h"
#include "common/interrupt.h"

namespace vdc::test {

std::string endingInChild(const std::function<void()>& work) {
  int channel[2];
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(channel[0]);
    // Installed after the fork, so the test process keeps its own signal handling.
    installInterruptHandler();
    std::string ending = "returned";
    try {
      work();
    } catch (const Interrupted&) {
      ending = "Interrupted";
    } catch (const std::exception& e) {
      ending = e.what();
    } catch (...) {
      ending = "unknown failure";
    }
    // A write may take only part of the text or be interrupted, so it goes on from where it
    // stopped.
    for (std::size_t written = 0; written < ending.size();) {
      const ssize_t n = ::write(channel[1], ending.data() + written, ending.size() - written);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) written += static_cast<std::size_t>(n);
    }
    // No destructors of the test's objects: they belong to the parent.
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string ending;
  char buffer[512];
  // Reads to the end before waiting for the child, which could otherwise block on a full pipe.
  while (true) {
    const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    ending.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal outranks any text already received.
  if (!WIFEXITED(status)) return "the child ended by signal " + std::to_string(WTERMSIG(status));
  return ending;
}

std::jthread interruptAfter(std::chrono::milliseconds delay) {
  return std::jthread([delay] {
    std::this_thread::sleep_for(delay);
    ::kill(::getpid(), SIGINT);
  });
}

}  // namespace vdc::test
