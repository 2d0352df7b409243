// One writing run at a time against one server: a second run started while
// the first writes is skipped at once, so that no write goes out twice; runs
// that write nothing, and runs against another server, do not wait.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/json.h"
#include "faults/fault_run.h"

namespace vdc::test {
namespace {

// Holds one simulator, one runner for the program and one temporary directory, built anew for each
// test. run is handed sim when it is constructed, so sim has to be declared before it.
struct RunLockTest : ::testing::Test {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};
  std::string dir = makeTempDir("vdc-lock");

  std::vector<std::string> reportTo(const std::string& name) const {
    return {"--report-file", dir + "/" + name + ".json", "--metrics-file", dir + "/" + name + ".prom"};
  }
  Value report(const std::string& name) const { return parseJson(readFile(dir + "/" + name + ".json")); }

  /// A writing run held up on its first query to the server's clients.
  std::unique_ptr<BackgroundProgram> startHeldRun() {
    // A count of 1 spends the delay on the first run's query, so runs started later are not held
    // up. The 4000 ms are the time a test has to meet the lock while it is held.
    sim.addFault(Value::map({{"kind", "delay"}, {"method", "host_getIdents"}, {"delay_ms", 4000}, {"count", 1}}));
    auto first = run.start(reportTo("first"));
    // The second request is the delayed one, so once it has arrived the run is past taking the
    // lock and waits for its answer. EXPECT is used because ASSERT cannot return from a function
    // with a result.
    EXPECT_TRUE(awaitRequests(sim, 2)) << first->errorOutput();
    return first;
  }

  std::size_t count(const std::string& method) const {
    const auto methods = methodsReceived(sim);
    return static_cast<std::size_t>(std::count(methods.begin(), methods.end(), method));
  }
};

TEST_F(RunLockTest, ASecondWritingRunIsSkippedAndNoWriteGoesOutTwice) {
  auto first = startHeldRun();
  // Taken while the first run waits for its delayed answer, so a higher number after the second
  // run would point to requests of that run.
  const std::size_t requestsBefore = sim.requests().asList().size();
  const ProcessResult second = run.run(reportTo("second"));
  EXPECT_EQ(second.status, 1) << second.err;
  const std::string held = "Another run holds the lock file '/run/lock/vesk-directory-connector-";
  EXPECT_NE(second.err.find(held), std::string::npos) << second.err;
  // The pid must be that of the held run. Of the start time just the first two digits are
  // compared, which keeps the check independent of the clock.
  EXPECT_NE(second.err.find("(pid " + std::to_string(first->pid()) + ", started 20"), std::string::npos)
      << second.err;
  // The first 30 characters end in "lock fil", before the path; further down substr(8) drops
  // "Another " and looks for the rest in the report's message.
  EXPECT_NE(run.log().find("] Run failed: LockHeld: " + held.substr(0, 30)), std::string::npos) << run.log();
  const Value skipped = report("second");
  EXPECT_EQ(skipped["outcome"], Value("skipped")) << skipped.quotedText();
  EXPECT_EQ(skipped["status"], Value(1));
  EXPECT_EQ(skipped["failure"]["kind"], Value("LockHeld"));
  EXPECT_NE(skipped["failure"]["message"].asString().find(held.substr(8)), std::string::npos);
  EXPECT_NE(readFile(dir + "/second.prom").find("outcome=\"skipped\""), std::string::npos);
  // The skipped run did not call the server at all, nor the directory's search.
  EXPECT_EQ(sim.requests().asList().size(), requestsBefore);

  const ProcessResult firstResult = first->wait(std::chrono::seconds(60));
  ASSERT_EQ(firstResult.status, 0) << firstResult.err;
  EXPECT_EQ(report("first")["outcome"], Value("finished"));
  EXPECT_EQ(count("host_createVeskClient"), static_cast<std::size_t>(kPoolSize));
  EXPECT_EQ(sim.state()["hosts"].asList().size(), static_cast<std::size_t>(kPoolSize));

  // Released at the end: the next run goes ahead.
  EXPECT_EQ(run.run().status, 0);
  // The request log still holds the first run's requests, so an unchanged number means that the
  // later run created no client again.
  EXPECT_EQ(count("host_createVeskClient"), static_cast<std::size_t>(kPoolSize));
}

TEST_F(RunLockTest, RunsThatWriteNothingAndRunsAgainstAnotherServerDoNotWait) {
  auto first = startHeldRun();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--dry-run"}, {"--check-vesk"}, {"--check-directory"}, {"--delete-clients", "pc1", "--dry-run"}}) {
    SCOPED_TRACE(args.front());
    const ProcessResult result = run.run(args);
    EXPECT_EQ(result.status, 0) << result.err;
  }
  SimulatorFixture other{{.https = false, .initialState = kRootOnly}};
  FaultRun elsewhere{sharedDirectory(), other};
  const ProcessResult result = elsewhere.run();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(other.state()["hosts"].asList().size(), static_cast<std::size_t>(kPoolSize));
  EXPECT_EQ(first->wait(std::chrono::seconds(60)).status, 0);
}

TEST_F(RunLockTest, AKilledRunLeavesNoLockBehindAndLockFileNamesTheLock) {
  RunConfig named = run.config();
  named.topLevel = "lock_file: " + dir + "/sync.lock\n";
  // Has to come before the held run starts, so that both runs use the same lock file.
  run.configure(named);
  auto first = startHeldRun();
  ASSERT_TRUE(std::filesystem::exists(dir + "/sync.lock"));
  const ProcessResult second = run.run();
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("Another run holds the lock file '" + dir + "/sync.lock' (pid "), std::string::npos)
      << second.err;
  // SIGKILL cannot be caught, so the program has no chance to clean up. Waiting for its end makes
  // sure that the kernel has closed its files, and dropped the lock with them, before the third
  // run starts.
  first->signal(SIGKILL);
  first->wait(std::chrono::seconds(10));
  const ProcessResult third = run.run();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(sim.state()["hosts"].asList().size(), static_cast<std::size_t>(kPoolSize));
}

// The deletion mode writes to the directory and takes the lock as well; its
// dry run takes none. Here a process of the test's own holds the lock.
TEST_F(RunLockTest, TheDeletionModeTakesTheLockItsDryRunDoesNot) {
  RunConfig named = run.config();
  named.topLevel = "lock_file: " + dir + "/deletion.lock\n";
  run.configure(named);
  // O_CLOEXEC keeps the descriptor out of the programs started below, which would otherwise
  // inherit the open file that carries the lock. LOCK_NB makes a failed lock show at once instead
  // of blocking the test.
  const int held = ::open((dir + "/deletion.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const ProcessResult refused = run.run({"--delete-clients", "pc1"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("it writes to the same directory, so this run is skipped."), std::string::npos)
      << refused.err;
  const ProcessResult dryRun = run.run({"--delete-clients", "pc1", "--dry-run"});
  EXPECT_EQ(dryRun.status, 0) << dryRun.err;
  ::close(held);
}

TEST_F(RunLockTest, ALockFileThatIsALinkIsRefused) {
  // The link's target does not exist, so following the link while creating the lock file would
  // make it; its absence afterwards shows that this did not happen.
  std::filesystem::create_symlink(dir + "/elsewhere", dir + "/link.lock");
  RunConfig linked = run.config();
  linked.topLevel = "lock_file: " + dir + "/link.lock\n";
  run.configure(linked);
  const ProcessResult result = run.run();
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("Cannot open the lock file '" + dir + "/link.lock': "), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
  EXPECT_TRUE(sim.requests().asList().empty());
}

}  // namespace
}  // namespace vdc::test
