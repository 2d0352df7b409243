// A writing run against a server that fails in the ways real ones do: every
// failure ends with status 1 and a message naming the method, and no output
// holds a secret.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "faults/fault_run.h"

namespace vdc::test {
namespace {

struct ServerFaultTest : ::testing::Test {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};

  void expectNoSecrets(const ProcessResult& result) const {
    for (const std::string& secret : secretTexts(sharedDirectory(), sim)) {
      EXPECT_EQ(result.err.find(secret), std::string::npos) << secret << " in\n" << result.err;
      EXPECT_EQ(result.out.find(secret), std::string::npos) << secret << " in\n" << result.out;
      EXPECT_EQ(run.log().find(secret), std::string::npos) << secret << " in the log";
    }
  }
};

std::string lastLine(const std::string& text) {
  const auto end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  return text.substr(text.rfind('\n', end) + 1, end - text.rfind('\n', end));
}

TEST_F(ServerFaultTest, EveryServerFailureEndsWithStatus1NamingTheMethod) {
  struct Case {
    const char* name;
    Value fault;  // null: none
    std::string address;  // empty: the simulator
    std::string password;  // empty: the right one
    std::string failure;  // the report's last line holds both, and so does the log
    std::string detail;
  };
  std::string deep(200000, '[');
  const std::vector<Case> cases{
      {"unreachable", {}, "http://127.0.0.1:" + std::to_string(freeLocalPort()), "", "'group_getObjects'",
       "Request to the vesk server at"},
      {"hang-up at the first request", Value::map({{"kind", "hangup"}}), "", "", "'group_getObjects'",
       "Empty reply from server"},
      {"login refused", {}, "", "wrong-password",
       "Exception: The vesk server at " + sim.baseUrl() + "/rpc refused the user name or password of '" +
           sim.username() + "'",
       "(HTTP 401)"},
      {"HTML error page", Value::map({{"kind", "raw"}, {"status", 500}, {"body", "<html><h1>Internal Server Error</h1></html>"}}),
       "", "", "'group_getObjects'", "HTTP status 500"},
      {"empty body", Value::map({{"kind", "raw"}, {"status", 200}, {"body", ""}, {"method", "host_getIdents"}}), "", "",
       "'host_getIdents'", "empty body"},
      {"truncated body",
       Value::map({{"kind", "raw"}, {"body", R"({"result": [{"id": "root", "type": "Host)"}, {"content_type", "application/json"}}),
       "", "", "'group_getObjects'", "is not JSON"},
      {"answer broken off", Value::map({{"kind", "drop"}, {"method", "host_getIdents"}}), "", "", "'host_getIdents'",
       "Request to the vesk server at"},
      {"answer nested 200000 levels", Value::map({{"kind", "raw"}, {"body", deep}, {"method", "host_getIdents"}}), "",
       "", "'host_getIdents'", "nested deeper than 512 levels"},
      {"write call hung up",
       Value::map({{"kind", "hangup"}, {"method", "host_createVeskClient"}, {"count", 1}}), "", "",
       "'host_createVeskClient'", "it may have carried it out, so it is not sent again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim.reset();
    if (!c.fault.isNull()) sim.addFault(c.fault);
    run.configure({sharedDirectory().url, c.address.empty() ? sim.baseUrl() : c.address, sim.username(),
                   c.password.empty() ? sim.password() : c.password});
    const ProcessResult result = run.run();
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string report = lastLine(result.err);
    EXPECT_NE(report.find(c.failure), std::string::npos) << result.err;
    EXPECT_NE(report.find(c.detail), std::string::npos) << result.err;
    // The log file has the same, on one line at ERROR.
    EXPECT_NE(run.log().find("] Run failed: " + report + "   (run_connector.cpp:"), std::string::npos) << run.log();
    const auto methods = methodsReceived(sim);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "backend_exit"), 0) << "an exit call after a failure";
    expectNoSecrets(result);
  }
}

// A server that carries out a write and closes the kept-alive connection
// without answering: the write is not sent again (the client would exist
// twice over), and the run fails as for any failed call. A query that the
// server hangs up on goes out again, and the run completes.
TEST_F(ServerFaultTest, AWriteIsNeverSentTwiceAQueryIs) {
  sim.addFault(Value::map({{"kind", "hangup_after_call"}, {"method", "host_createVeskClient"}, {"count", 1}}));
  ProcessResult result = run.run();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(lastLine(result.err),
            "OSError: Call of vesk method 'host_createVeskClient' failed: the server closed the connection without "
            "answering 'host_createVeskClient'; it may have carried it out, so it is not sent again")
      << result.err;
  auto methods = methodsReceived(sim);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "host_createVeskClient"), 1);
  EXPECT_EQ(sim.state()["hosts"].asList().size(), 1u);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "backend_exit"), 0) << "an exit call after a failure";
  expectNoSecrets(result);

  sim.reset();
  sim.addFault(Value::map({{"kind", "hangup_after_call"}, {"method", "host_getIdents"}, {"count", 1}}));
  result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("The vesk server closed the connection without answering 'host_getIdents'; "
                            "the call was sent again on a new connection"),
            std::string::npos)
      << result.err;
  methods = methodsReceived(sim);
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "host_getIdents"), 3);
  EXPECT_EQ(sim.state()["hosts"].asList().size(), static_cast<std::size_t>(kPoolSize));

  // The very first request of the run, on a connection not yet reused.
  sim.reset();
  sim.addFault(Value::map({{"kind", "hangup"}, {"count", 1}}));
  result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  methods = methodsReceived(sim);
  ASSERT_GE(methods.size(), 2u);
  EXPECT_EQ(methods[0], methods[1]);
  EXPECT_EQ(sim.state()["hosts"].asList().size(), static_cast<std::size_t>(kPoolSize));
}

// The exit call's answer is not read: whatever becomes of it, the run succeeds.
TEST_F(ServerFaultTest, AnUnansweredExitCallDoesNotFailTheRun) {
  for (const char* kind : {"hangup", "drop"}) {
    SCOPED_TRACE(kind);
    sim.reset();
    sim.addFault(Value::map({{"kind", kind}, {"method", "backend_exit"}}));
    const ProcessResult result = run.run();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(methodsReceived(sim).back(), "backend_exit");
  }
}

// A server that takes a call and never answers: Ctrl-C after a few seconds
// ends the run at once, and no exit call follows.
TEST_F(ServerFaultTest, CtrlCEndsAWaitForAServerThatNeverAnswers) {
  sim.addFault(Value::map({{"kind", "delay"}, {"method", "host_getIdents"}, {"delay_ms", 60000}}));
  auto program = run.start();
  ASSERT_TRUE(awaitRequests(sim, 2));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  program->signal(SIGINT);
  const ProcessResult result = program->wait(std::chrono::seconds(20));
  EXPECT_FALSE(program->hung());
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(endsInterrupted(result.err)) << result.err;
  EXPECT_EQ(methodsReceived(sim), (std::vector<std::string>{"group_getObjects", "host_getIdents"}));
  expectNoSecrets(result);
}

}  // namespace
}  // namespace vdc::test
