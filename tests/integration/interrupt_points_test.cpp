// Ctrl-C at many moments of a writing run, from the first moment the program
// can take it (while the configuration file's tabs are being rewritten) to the
// exit call: the run
// ends at once with "Interrupted" and status 1, or has finished with status 0;
// it never hangs, sends nothing after the interrupt, and the configuration
// file is whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "faults/fault_run.h"

namespace vdc::test {
namespace {

struct Moment {
  std::chrono::milliseconds after{0};  // after the handler is in place, when `requests` is 0
  std::size_t requests = 0;            // once the server has received this many
};

class InterruptPointsTest : public ::testing::Test {
 protected:
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};

  // Every answer comes late, so that the run is inside a call when the signal comes.
  void slowServer() {
    sim.reset();
    sim.addFault(Value::map({{"kind", "delay"}, {"delay_ms", 40}}));
  }

  void interruptAt(const Moment& moment) {
    SCOPED_TRACE(moment.requests ? "after request " + std::to_string(moment.requests)
                                 : "after " + std::to_string(moment.after.count()) + " ms");
    slowServer();
    RunConfig config = run.config();
    config.tabs = moment.requests == 0;
    run.configure(config);
    auto program = run.start();
    if (moment.requests == 0) {
      // A signal before the program has set up its handler ends it like any program.
      ASSERT_TRUE(program->awaitHandler(SIGINT));
      std::this_thread::sleep_for(moment.after);
    } else {
      // Under a loaded machine the wait may end first; say why, with what the program wrote.
      ASSERT_TRUE(awaitRequests(sim, moment.requests, std::chrono::seconds(60)))
          << "received " << sim.requests().asList().size() << "; program output: " << program->errorOutput();
    }
    const std::size_t seen = sim.requests().asList().size();
    program->signal(SIGINT);
    const ProcessResult result = program->wait(std::chrono::seconds(20));
    ASSERT_FALSE(program->hung()) << result.err;
    const auto methods = methodsReceived(sim);
    if (result.status != 0) {
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_TRUE(endsInterrupted(result.err)) << result.err;
      // Nothing goes out after the interrupt but, at most, a call that was on its way.
      EXPECT_LE(methods.size(), seen + 1);
      const auto exitCall = std::find(methods.begin(), methods.end(), "backend_exit");
      EXPECT_TRUE(exitCall == methods.end() || static_cast<std::size_t>(exitCall - methods.begin()) < seen);
    }
    const std::string file = readFile(run.configFile());
    EXPECT_TRUE(file == run.writtenConfig() || file == run.convertedConfig()) << file;
    for (const std::string& secret : secretTexts(sharedDirectory(), sim))
      EXPECT_EQ(result.err.find(secret), std::string::npos) << secret;
  }
};

TEST_F(InterruptPointsTest, CtrlCAtAnyMomentEndsCleanly) {
  slowServer();
  const ProcessResult full = run.run();
  ASSERT_EQ(full.status, 0) << full.err;
  const std::size_t total = sim.requests().asList().size();
  ASSERT_EQ(methodsReceived(sim).back(), "backend_exit");

  for (const int ms : {0, 5, 15, 40}) interruptAt({std::chrono::milliseconds(ms), 0});
  const std::size_t step = std::max<std::size_t>(1, total / 10);
  for (std::size_t n = 1; n <= total; n += step) interruptAt({{}, n});
  interruptAt({{}, total});
}

}  // namespace
}  // namespace vdc::test
