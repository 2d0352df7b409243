// The directory goes away in the middle of a paged search: stopped, the run
// fails with status 1 and a message about the directory; frozen, the run waits
// and Ctrl-C ends it. Either way no exit call is sent.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "faults/fault_run.h"

namespace vdc::test {
namespace {

// A directory of the test's own that the test may stop or freeze; it is
// thawed and stopped (by its pid) whatever the test's outcome.
struct OwnDirectory {
  std::unique_ptr<SlapdFixture> slapd = ownDirectory();
  ~OwnDirectory() {
    if (slapd->pid > 0) kill(slapd->pid, SIGCONT);  // a pid of -1 would reach every process
    slapd->stop();
  }
};

struct DirectoryFaultTest : ::testing::Test {
  OwnDirectory directory;
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{*directory.slapd, sim};

  // Starts the run with the first client creation held up by the server, and
  // returns once it is held: the first page of two entries has been read, the
  // next ones have not.
  std::unique_ptr<BackgroundProgram> startHeldAfterTheFirstPage() {
    sim.addFault(Value::map({{"kind", "delay"}, {"method", "host_createVeskClient"}, {"count", 1}, {"delay_ms", 1500}}));
    auto program = run.start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline && createdClients() == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(createdClients(), 1);
    return program;
  }

  long createdClients() const {
    const auto methods = methodsReceived(sim);
    return std::count(methods.begin(), methods.end(), "host_createVeskClient");
  }
  bool exitCallSent() const {
    const auto methods = methodsReceived(sim);
    return std::find(methods.begin(), methods.end(), "backend_exit") != methods.end();
  }
};

TEST_F(DirectoryFaultTest, AnUnreachableDirectoryFailsTheRunBeforeAnyServerCall) {
  RunConfig config = run.config();
  config.directoryUrl = "ldap://127.0.0.1:" + std::to_string(freeLocalPort());
  run.configure(config);
  const ProcessResult result = run.run();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.rfind("DirectoryError: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.rfind(config.directoryUrl), std::string::npos) << result.err;
  EXPECT_TRUE(methodsReceived(sim).empty());
}

// A refused bind names the account and where its password came from, on
// standard error and in the log file, and never the password.
TEST_F(DirectoryFaultTest, ARefusedBindNamesTheAccountAndWhereItsPasswordCameFrom) {
  const std::string wrong = "not-the-reader's-password";
  for (const bool inFile : {false, true}) {
    SCOPED_TRACE(inFile ? "password file" : "password setting");
    RunConfig config = run.config();
    config.directoryPassword = wrong;
    config.directoryPasswordInFile = inFile;
    run.configure(config);
    const ProcessResult result = run.run();
    EXPECT_EQ(result.status, 1) << result.err;
    const std::string expected =
        "DirectoryError: Connection failed: 49 invalidCredentials: Invalid credentials; bind DN '" +
        directory.slapd->userDn + "', password from " +
        (inFile ? "directory -> passwordFile '" + run.passwordFile() + "'" : std::string("directory -> password"));
    EXPECT_TRUE(result.err.ends_with("\n" + expected + "\n")) << result.err;
    const std::string log = run.log();
    const auto line = log.find("] Run failed: " + expected + "   (run_connector.cpp:");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_EQ(log.rfind("[3] [", line), log.rfind('\n', line) + 1) << log;
    for (const std::string& output : {result.err, result.out, log}) EXPECT_EQ(output.find(wrong), std::string::npos);
    EXPECT_TRUE(methodsReceived(sim).empty());
  }
}

TEST_F(DirectoryFaultTest, ADirectoryStoppedMidSearchFailsTheRun) {
  auto program = startHeldAfterTheFirstPage();
  directory.slapd->stop();
  const ProcessResult result = program->wait(std::chrono::seconds(30));
  EXPECT_FALSE(program->hung());
  EXPECT_EQ(result.status, 1) << result.err;
  // The report names the search; the LDAP client's words for the lost server come last.
  const std::string report = result.err.substr(result.err.rfind('\n', result.err.size() - 2) + 1);
  EXPECT_EQ(report.rfind("DirectoryError: Search below 'dc=example,dc=org' with filter '(objectClass=computer)': ", 0),
            0u)
      << result.err;
  EXPECT_LT(createdClients(), kPoolSize);
  EXPECT_FALSE(exitCallSent());
}

TEST_F(DirectoryFaultTest, CtrlCEndsAWaitForAFrozenDirectory) {
  auto program = startHeldAfterTheFirstPage();
  ASSERT_GT(directory.slapd->pid, 0);
  kill(directory.slapd->pid, SIGSTOP);
  // The held call ends after 1.5 s; then the run asks the frozen directory for the next page.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long created = createdClients();
  EXPECT_LE(created, 2);
  program->signal(SIGINT);
  const ProcessResult result = program->wait(std::chrono::seconds(20));
  EXPECT_FALSE(program->hung());
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_TRUE(endsInterrupted(result.err)) << result.err;
  EXPECT_EQ(createdClients(), created);
  EXPECT_FALSE(exitCallSent());
}

}  // namespace
}  // namespace vdc::test
