// Ctrl-C or SIGTERM during a run: the open scopes close, "Interrupted" is reported, status 1.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "support/background_program.h"
#include "support/paths.h"
#include "support/simulator.h"

namespace vdc {
namespace {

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

  test::BackgroundProgram& start() {
    started_ = std::chrono::steady_clock::now();
    program_ = std::make_unique<test::BackgroundProgram>(std::vector<std::string>{
        test::builtProgram("run-vesk-directory-connector"), "--config", config_, "--check-vesk", "--log-file",
        dir_ + "/run.log"});
    return *program_;
  }

  /// Waits until the program is inside the hanging call.
  bool waitForCall() {
    while (sim_.requests().asList().empty() && std::chrono::steady_clock::now() - started_ < std::chrono::seconds(15))
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !sim_.requests().asList().empty();
  }

  Ended wait() {
    const test::ProcessResult result = program_->wait(std::chrono::seconds(60));
    return {result.status, result.err, program_->elapsed()};
  }

 private:
  test::SimulatorFixture sim_;
  std::string dir_ = test::makeTempDir("vdc-interrupt");
  std::string config_ = dir_ + "/check.yml";
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<test::BackgroundProgram> program_;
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
    test::BackgroundProgram& program = check.start();
    ASSERT_TRUE(check.waitForCall());
    // A connection the peer closes must be an ordinary failure, never a silent death by SIGPIPE.
    EXPECT_TRUE(program.ignores(SIGPIPE));
    program.signal(signal);
    const Ended ended = check.wait();
    expectInterrupted(ended);
    // It did not sit out the server's delay.
    EXPECT_LT(ended.elapsed, std::chrono::seconds(15));
  }
}

TEST(InterruptTest, CtrlCAsSoonAsTheHandlerIsInPlaceEndsWithInterrupted) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    HangingServerCheck check;
    test::BackgroundProgram& program = check.start();
    // The handler is in place before the libraries' load-time set-up: signal at the first moment it is.
    program.awaitHandler(SIGINT);
    program.signal(SIGINT);
    expectInterrupted(check.wait());
  }
}

}  // namespace
}  // namespace vdc
