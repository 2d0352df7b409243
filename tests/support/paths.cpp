/*
 * Runs child programs with captured output and hands out scratch folders that are removed when the
 * test program exits. Folder names collect in one static list, which an exit handler walks. A
 * child gets its input, output and errors through three pipes, which a single poll loop serves
 * together so that neither side waits on a full pipe.
 */
#include "support/paths.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace vdc::test {

namespace {
std::vector<std::string>& tempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}
void removeTempDirs() {
  for (const auto& d : tempDirs()) {
    // The error_code form does not throw for a folder that cannot be removed, so the loop goes on
    // to the others.
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}
}  // namespace

std::string builtProgram(const std::string& name) { return std::string(VDC_BINARY_DIR) + "/" + name; }

std::string makeTempDir(const std::string& prefix) {
  static std::once_flag once;
  // Build the list before registering the clean-up, so it outlives the handler.
  std::call_once(once, [] {
    tempDirs();
    std::atexit(removeTempDirs);
  });
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the six X in place, so the pattern holds the real folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  tempDirs().push_back(pattern);
  return pattern;
}

ProcessResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                         const std::string& input) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    // The child must drop its own copy of the input's write end, or it would never see the end of
    // its standard input.
    for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    // putenv keeps the pointer instead of copying; the strings stay in the child's memory until
    // execv.
    for (const auto& e : extraEnv) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // _exit skips the exit handlers: the inherited removeTempDirs would delete the parent's
    // folders.
    _exit(127);
  }
  // With the child's ends still open here, the reads below would never report end of file.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // A blocking write of a large input could stall while the child waits for its own output to be
    // read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  ProcessResult result;
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    const int n = (inFd >= 0) ? 3 : 2;
    if (poll(fds, n, -1) < 0) continue;
    if (outOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t r = read(outPipe[0], buf, sizeof buf);
      if (r <= 0) outOpen = false; else result.out.append(buf, static_cast<std::size_t>(r));
    }
    if (errOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      const ssize_t r = read(errPipe[0], buf, sizeof buf);
      if (r <= 0) errOpen = false; else result.err.append(buf, static_cast<std::size_t>(r));
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outPipe[0]);
  close(errPipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace vdc::test
