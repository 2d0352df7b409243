/*
 * Runs a program as a child process with its output in two files of a temporary folder, and reads
 * those files back on request. The constructor forks and executes; signals and /proc lookups then
 * go by the stored pid until wait() reaps the child. From then on the pid may belong to another
 * process, so the reaped flag keeps the destructor and signal() from using it. wait() stores the
 * exit status, so it can be called again.
 */
#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vdc::test {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, bool openInput)
    : dir_(makeTempDir("vdc-program")), started_(std::chrono::steady_clock::now()) {
  const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  int input[2] = {-1, -1};
  // O_CLOEXEC keeps the pipe's own descriptors out of the executed program; otherwise it would
  // hold the writing end itself and see no end of input. The copy dup2 makes as descriptor 0 stays
  // open.
  if (openInput && ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int devNull = openInput ? input[0] : ::open("/dev/null", O_RDONLY);
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(devNull, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a path.
    execv(args[0], args.data());
    // _exit skips the exit handlers and stream buffers copied from the test process.
    _exit(127);
  }
  if (openInput) {
    ::close(input[0]);
    input_ = input[1];
  }
}

BackgroundProgram::~BackgroundProgram() {
  if (input_ >= 0) ::close(input_);
  if (reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

namespace {

// A signal mask line of /proc/<pid>/status ("SigIgn:", "SigCgt:") as bits.
unsigned long long signalMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  // No such line, or no such process: reads as no signal set.
  return 0;
}

// Signal 1 is bit 0, so SIGTERM (15) is bit 14.
bool inMask(unsigned long long mask, int number) { return (mask >> (number - 1)) & 1; }

}  // namespace

bool BackgroundProgram::catches(int number) const { return inMask(signalMask(pid_, "SigCgt"), number); }
bool BackgroundProgram::ignores(int number) const { return inMask(signalMask(pid_, "SigIgn"), number); }

bool BackgroundProgram::awaitHandler(int number, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!catches(number)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

void BackgroundProgram::signal(int number) const {
  if (!reaped_) kill(pid_, number);
}

ProcessResult BackgroundProgram::wait(std::chrono::milliseconds limit) {
  ProcessResult result;
  if (!reaped_) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    // With WNOHANG, 0 means the child is still running.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        hung_ = true;
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    reaped_ = true;
    ended_ = std::chrono::steady_clock::now();
    // As in a shell, death by SIGKILL (9) gives 137.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  result.status = exitStatus_;
  result.out = readFile(dir_ + "/stdout");
  result.err = readFile(dir_ + "/stderr");
  return result;
}

std::string BackgroundProgram::errorOutput() const { return readFile(dir_ + "/stderr"); }
std::string BackgroundProgram::output() const { return readFile(dir_ + "/stdout"); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vdc::test
