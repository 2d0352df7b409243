// Ctrl-C during a run: the open scopes close, "Interrupted" is reported, status 1.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

TEST(InterruptTest, CtrlCWhileWaitingForTheServerEndsWithInterruptedAndStatus1) {
  test::SimulatorFixture sim({.https = false, .initialState = R"({"groups": [{"id": "root"}]})"});
  // The root-group query hangs long enough for the signal to arrive mid-call.
  sim.addFault(Value::map({{"kind", "delay"}, {"method", "group_getObjects"}, {"delay_ms", 20000}}));
  const std::string dir = test::makeTempDir("vdc-interrupt");
  const std::string config = dir + "/check.yml";
  std::ofstream(config) << "directory:\n  address: ldap://127.0.0.1:1\n  user: u\n  password: p\n"
                           "  search_base: dc=x\n  connection_options: {}\n"
                           "behaviour: {root_dir_in_vesk: root}\n"
                           "vesk:\n  address: " << sim.baseUrl() << "\n  username: " << sim.username()
                        << "\n  password: '" << sim.password()
                        << "'\n  connection_options: {verify_certificate: true}\n"
                           "mapping: {client: {id: cn}}\n";
  const std::string errFile = dir + "/stderr";
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = startProgram({test::builtProgram("run-vesk-directory-connector"), "--config", config,
                                  "--check-vesk", "--log-file", dir + "/run.log"},
                                 errFile);
  ASSERT_GT(pid, 0);
  // Wait until the program is inside the hanging call.
  while (sim.requests().asList().empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(15))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_FALSE(sim.requests().asList().empty());
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto elapsed = std::chrono::steady_clock::now() - started;

  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(errFile);
  const std::string err((std::istreambuf_iterator<char>(in)), {});
  EXPECT_GE(err.size(), 12u);
  EXPECT_EQ(err.substr(err.size() - 12), "Interrupted\n") << err;
  // It did not sit out the server's delay.
  EXPECT_LT(elapsed, std::chrono::seconds(15));
}

}  // namespace
}  // namespace vdc
