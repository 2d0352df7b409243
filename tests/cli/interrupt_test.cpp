// Ctrl-C or SIGTERM during a run: the open scopes close, "Interrupted" is reported, status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/paths.h"
#include "support/simulator.h"

namespace vdc {
namespace {

// Starts the program with stderr in a file, so the test can signal it mid-run.
pid_t startProgram(const std::vector<std::string>& args, const std::string& errFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    const int devNull = ::open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A signal mask line of /proc/<pid>/status ("SigIgn:", "SigCgt:") as bits.
unsigned long long signalMask(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1), nullptr, 16);
  return 0;
}

bool inMask(unsigned long long mask, int signal) { return (mask >> (signal - 1)) & 1; }

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Ended {
  int status = -1;
  std::string err;
  std::chrono::steady_clock::duration elapsed{};
};

// A server check whose root-group query hangs, so a signal arrives mid-call.
class HangingServerCheck {
 public:
  HangingServerCheck() : sim_({.https = false, .initialState = R"({"groups": [{"id": "root"}]})"}) {
    sim_.addFault(Value::map({{"kind", "delay"}, {"method", "group_getObjects"}, {"delay_ms", 20000}}));
    std::ofstream(config_) << "directory:\n  address: ldap://127.0.0.1:1\n  user: u\n  password: p\n"
                              "  search_base: dc=x\n  connection_options: {}\n"
                              "behaviour: {root_dir_in_vesk: root}\n"
                              "vesk:\n  address: " << sim_.baseUrl() << "\n  username: " << sim_.username()
                           << "\n  password: '" << sim_.password()
                           << "'\n  connection_options: {verify_certificate: true}\n"
                              "mapping: {client: {id: cn}}\n";
  }

  pid_t start() {
    started_ = std::chrono::steady_clock::now();
    pid_ = startProgram({test::builtProgram("run-vesk-directory-connector"), "--config", config_, "--check-vesk",
                         "--log-file", dir_ + "/run.log"},
                        dir_ + "/stderr");
    return pid_;
  }

  /// Waits until the program is inside the hanging call.
  bool waitForCall() {
    while (sim_.requests().asList().empty() && std::chrono::steady_clock::now() - started_ < std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !sim_.requests().asList().empty();
  }

  Ended wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readFile(dir_ + "/stderr"),
            std::chrono::steady_clock::now() - started_};
  }

 private:
  test::SimulatorFixture sim_;
  std::string dir_ = test::makeTempDir("vdc-interrupt");
  std::string config_ = dir_ + "/check.yml";
  std::chrono::steady_clock::time_point started_;
  pid_t pid_ = -1;
};

void expectInterrupted(const Ended& ended) {
  EXPECT_EQ(ended.status, 1) << ended.err;
  ASSERT_GE(ended.err.size(), 12u) << ended.err;
  EXPECT_EQ(ended.err.substr(ended.err.size() - 12), "Interrupted\n") << ended.err;
}

TEST(InterruptTest, CtrlCAndSigtermWhileWaitingForTheServerEndWithInterruptedAndStatus1) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    HangingServerCheck check;
    const pid_t pid = check.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(check.waitForCall());
    // A connection the peer closes must be an ordinary failure, never a silent death by SIGPIPE.
    EXPECT_TRUE(inMask(signalMask(pid, "SigIgn"), SIGPIPE));
    kill(pid, signal);
    const Ended ended = check.wait();
    expectInterrupted(ended);
    // It did not sit out the server's delay.
    EXPECT_LT(ended.elapsed, std::chrono::seconds(15));
  }
}

TEST(InterruptTest, CtrlCAsSoonAsTheHandlerIsInPlaceEndsWithInterrupted) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    HangingServerCheck check;
    const pid_t pid = check.start();
    ASSERT_GT(pid, 0);
    // The handler is in place before the libraries' load-time set-up: signal at the first moment it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!inMask(signalMask(pid, "SigCgt"), SIGINT) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    kill(pid, SIGINT);
    expectInterrupted(check.wait());
  }
}

}  // namespace
}  // namespace vdc
