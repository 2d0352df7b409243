// The run report and the metrics file of whole runs: every way a run ends,
// and every run mode, writes both; the metrics read with a real Prometheus
// parser; the last success kept across failures; no secret in either file.
#include <gtest/gtest.h>

#include "common/version.h"
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "common/json.h"
#include "common/text.h"
#include "faults/fault_run.h"
#include "support/metrics_parser.h"

namespace vdc::test {
namespace {

// Runs the whole program with a report file and a metrics file and reads both back once it has
// ended. The tests bring about an ending through a server fault, a server state or a
// configuration, then compare the two files with each other, with the exit status and with what
// the simulator counted. Both paths lie in one temporary directory per test, so a second run finds
// the files of the first; the carried-over time of the last success depends on that. The helpers
// read the files anew at each call, so a value needed after another run has to be kept first.
struct ReportRunTest : ::testing::Test {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};
  std::string dir = makeTempDir("vdc-report-run");
  std::string reportFile = dir + "/report.json";
  std::string metricsFile = dir + "/vdc.prom";

  std::vector<std::string> files() const { return {"--report-file", reportFile, "--metrics-file", metricsFile}; }
  Value report() const { return parseJson(readFile(reportFile)); }
  Value metrics() const { return parseMetrics(readFile(metricsFile)); }
  // A missing sample is recorded as a failure, and -1 is returned so that the test goes on;
  // ASSERT_TRUE cannot stand here because it returns without a value.
  double metric(const std::string& name, const Value& labels = Value::newMap()) const {
    const auto value = sampleValue(metrics(), name, labels);
    EXPECT_TRUE(value.has_value()) << name << " " << labels.quotedText() << " in\n" << readFile(metricsFile);
    return value.value_or(-1);
  }

  /// Both files are there, and nothing else: no temporary file is left behind.
  void expectTheFilesAlone() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"report.json", "vdc.prom"}));
  }

  void expectNoSecrets() const {
    for (const std::string& secret : secretTexts(sharedDirectory(), sim)) {
      EXPECT_EQ(readFile(reportFile).find(secret), std::string::npos) << secret << " in the report";
      EXPECT_EQ(readFile(metricsFile).find(secret), std::string::npos) << secret << " in the metrics";
    }
  }

  void expectEnd(const char* outcome, int status) const {
    const Value r = report();
    EXPECT_EQ(r["outcome"], Value(outcome)) << readFile(reportFile);
    EXPECT_EQ(r["status"], Value(status));
    EXPECT_EQ(metric("vdc_run_status"), status);
    // The labels take the mode from the report, so this sample is found only if both files name
    // the same mode; the text sits in the labels and the value is a plain 1.
    EXPECT_EQ(metric("vdc_run_info", Value::map({{"mode", r["mode"]}, {"outcome", outcome}, {"version", VERSION}})), 1);
  }
};

TEST_F(ReportRunTest, AFinishedRunWithARefusedActionReportsItsFiguresWithoutSecrets) {
  // The server refuses the first client, quoting its one-time password back.
  sim.addFault(Value::map({{"kind", "error_object"}, {"method", "host_createVeskClient"}, {"count", 1},
                           {"class", "ValueError"}, {"message", "will not take otp-secret-1"}}));
  const ProcessResult result = run.run(files());
  ASSERT_EQ(result.status, 0) << result.err;
  expectEnd("finished", 0);
  const Value r = report();
  EXPECT_EQ(r["mode"], Value("synchronisation"));
  EXPECT_TRUE(r["failure"].isNull());
  EXPECT_EQ(r["directory"].quotedText(), "{'entries': " + std::to_string(kPoolSize) + ", 'references': 0}");
  const auto requests = static_cast<long>(sim.requests().asList().size());
  EXPECT_EQ(r["server"]["requests"], Value(requests));
  ASSERT_FALSE(r["phases"].asList().empty());
  const Value clients = r["phases"][0];
  EXPECT_EQ(clients["name"], Value("clients"));
  // The fault has count 1, so one creation is refused and the other `kPoolSize` - 1 go through;
  // the run still ends with 0 because a refusal does not stop it here.
  EXPECT_EQ(clients["clients_created"], Value(kPoolSize - 1));
  EXPECT_EQ(clients["refused"], Value(1));
  ASSERT_EQ(r["refused"].asList().size(), 1u) << r["refused"].quotedText();
  // The one-time password in the server's message is masked, while the words around it stay
  // readable.
  EXPECT_EQ(r["refused"][0].quotedText(),
            "{'method': 'host_createVeskClient', 'target': \"client 'pc1.example.org'\", "
            "'message': 'Call to vesk failed: ValueError - will not take ***secret***'}");

  const double finished = metric("vdc_run_last_timestamp_seconds");
  EXPECT_EQ(metric("vdc_run_last_success_timestamp_seconds"), finished);
  EXPECT_GT(metric("vdc_run_duration_seconds"), 0);
  EXPECT_EQ(metric("vdc_directory_entries"), kPoolSize);
  EXPECT_EQ(metric("vdc_server_requests"), requests);
  EXPECT_EQ(metric("vdc_actions", Value::map({{"phase", "clients"}, {"kind", "clients_created"}})), kPoolSize - 1);
  EXPECT_EQ(metric("vdc_actions", Value::map({{"phase", "clients"}, {"kind", "refused"}})), 1);
  expectNoSecrets();
  expectTheFilesAlone();
}

TEST_F(ReportRunTest, PasswordsThatTheServerQuotesBackAreMaskedEverywhere) {
  // The message quotes two secrets of different origin, the server's password and the directory
  // user's, so masking only one of them would show.
  const std::vector<std::string> passwords{sim.password(), sharedDirectory().userPassword};
  const std::string message = "will not take " + passwords[0] + " nor " + passwords[1];
  // A refusal the run goes on after, then one that ends it.
  for (const bool exitOnError : {false, true}) {
    SCOPED_TRACE(exitOnError ? "exit_on_error" : "going on");
    sim.addFault(Value::map({{"kind", "error_object"}, {"method", "host_createVeskClient"}, {"count", 1},
                             {"class", "ValueError"}, {"message", message}}));
    RunConfig config = run.config();
    config.vesk = exitOnError ? "  exit_on_error: true\n" : "";
    run.configure(config);
    // Every level but the one meant to show secrets in the clear.
    std::vector<std::string> args = files();
    for (const char* option : {"--log-level-stderr", "--log-level-file"}) args.insert(args.end(), {option, "8"});
    const ProcessResult result = run.run(args);
    EXPECT_EQ(result.status, exitOnError ? 1 : 0) << result.err;
    EXPECT_NE(result.err.find("will not take ***secret*** nor ***secret***"), std::string::npos) << result.err;
    if (exitOnError) {
      EXPECT_NE(result.err.find("Run failed.\n"), std::string::npos) << result.err;
    }
    for (const std::string& password : passwords) {
      EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
      EXPECT_EQ(run.log().find(password), std::string::npos) << run.log();
    }
    expectNoSecrets();
  }
}

TEST_F(ReportRunTest, TheBase64CredentialsThatTheServerQuotesBackAreMasked) {
  // As the Authorization header carries them.
  const std::string header = text::base64(sim.username() + ":" + sim.password());
  sim.addFault(Value::map({{"kind", "error_object"}, {"method", "host_createVeskClient"}, {"count", 1},
                           {"class", "ValueError"}, {"message", "bad header Basic " + header}}));
  std::vector<std::string> args = files();
  for (const char* option : {"--log-level-stderr", "--log-level-file"}) args.insert(args.end(), {option, "8"});
  const ProcessResult result = run.run(args);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("bad header Basic ***secret***"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(header), std::string::npos) << result.err;
  EXPECT_EQ(run.log().find(header), std::string::npos) << run.log();
  EXPECT_NE(readFile(reportFile).find("bad header Basic ***secret***"), std::string::npos) << readFile(reportFile);
  expectNoSecrets();
}

TEST_F(ReportRunTest, TheReportIsTheOwnersAloneWhateverTheUmaskAndTheMetricsAreReadableByAll) {
  // The program inherits the umask of this process, which is put back straight after the run,
  // before a failed check can leave the test. Under 022 a file created in the common way with 0666
  // would become 0644, so 0640 on the report shows a mode chosen on purpose.
  const mode_t before = ::umask(022);
  const ProcessResult result = run.run(files());
  ::umask(before);
  ASSERT_EQ(result.status, 0) << result.err;
  struct stat st {};
  ASSERT_EQ(::stat(reportFile.c_str(), &st), 0);
  // The mask 07777 drops the file type bits and keeps the permissions. 0640 lets the owner read
  // and write and the group read; others get nothing.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(::stat(metricsFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Switching to another user needs root, so elsewhere this part is left out and the mode checks
  // above stand alone.
  if (::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0) {
    // An exporter running as a user of its own reads the metrics, not the report.
    ::chmod(dir.c_str(), 0755);
    // The directory is opened to all first, so a refused read comes from the file's own mode.
    // Clearing the supplementary groups matters: a reader in the report's group could read it
    // under 0640.
    const auto readAs = [](const std::string& path) {
      return runProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/cat", path});
    };
    EXPECT_EQ(readAs(metricsFile).status, 0);
    EXPECT_NE(readAs(reportFile).status, 0);
  }
}

TEST_F(ReportRunTest, AFifoAtTheMetricsPathDoesNotHoldAFailedRun) {
  RunConfig unreachable = run.config();
  unreachable.veskAddress = "http://127.0.0.1:" + std::to_string(freeLocalPort());
  run.configure(unreachable);
  // Opening a FIFO in the usual way blocks until the other end is opened too, and here nobody
  // opens it, so a program that simply opened the path would hang.
  ASSERT_EQ(::mkfifo(metricsFile.c_str(), 0644), 0);
  const ProcessResult result = run.run(files());
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.err.find("(killed: the run did not end)"), std::string::npos) << result.err;
  // Nor is the FIFO replaced: only a regular file is, so that /dev/null stays a device.
  struct stat st {};
  ASSERT_EQ(::lstat(metricsFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_NE(result.err.find("The metrics file was not written: OSError: '" + metricsFile +
                            "' is a named pipe, not a regular file; it is left as it is"),
            std::string::npos)
      << result.err;
  // (The metrics cannot be read from the FIFO: the report says how the run ended.)
  EXPECT_EQ(report()["outcome"], Value("failed"));
  EXPECT_EQ(report()["status"], Value(1));
}

TEST_F(ReportRunTest, TheLastSuccessIsKeptAcrossFailuresAndABrokenFileIsNoFailure) {
  ASSERT_EQ(run.run(files()).status, 0);
  const double success = metric("vdc_run_last_success_timestamp_seconds");

  RunConfig unreachable = run.config();
  unreachable.veskAddress = "http://127.0.0.1:" + std::to_string(freeLocalPort());
  run.configure(unreachable);
  ProcessResult result = run.run(files());
  ASSERT_EQ(result.status, 1) << result.err;
  expectEnd("failed", 1);
  const Value r = report();
  EXPECT_EQ(r["failure"]["kind"], Value("OSError"));
  EXPECT_NE(r["failure"]["message"].asString().find("Request to the vesk server at"), std::string::npos)
      << r["failure"].quotedText();
  EXPECT_EQ(r["server"]["requests"], Value(0));
  // The failed run can know this time only from the metrics file it is about to replace, so it has
  // to read the old file before writing the new one.
  EXPECT_EQ(metric("vdc_run_last_success_timestamp_seconds"), success);
  EXPECT_GT(metric("vdc_run_last_timestamp_seconds"), success);
  expectNoSecrets();
  expectTheFilesAlone();

  // A previous file that holds no last success is no reason to fail otherwise.
  std::ofstream(metricsFile, std::ios::trunc) << "vdc_run_last_success_timestamp_seconds yesterday\n";
  // The file now holds the sample's name with a word where a number belongs. The run fails because
  // the server is still unreachable, not because of the file, and 0 takes the place of the lost
  // time.
  result = run.run(files());
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("The metrics file '" + metricsFile +
                            "' holds no time of a last successful run; it is written as 0."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(metric("vdc_run_last_success_timestamp_seconds"), 0);
  expectEnd("failed", 1);
}

TEST_F(ReportRunTest, AnInterruptedRunWritesBoth) {
  // The answer is held back for 20 seconds, so that the run is still waiting for it when the
  // signal comes.
  sim.addFault(Value::map({{"kind", "delay"}, {"method", "host_getIdents"}, {"delay_ms", 20000}}));
  auto program = run.start(files());
  ASSERT_TRUE(awaitRequests(sim, 2)) << program->errorOutput();
  program->signal(SIGINT);
  const ProcessResult result = program->wait(std::chrono::seconds(20));
  ASSERT_FALSE(program->hung());
  ASSERT_TRUE(endsInterrupted(result.err)) << result.err;
  expectEnd("interrupted", 1);
  // An interrupt is an outcome of its own and not a failure, so the status is 1 while `failure`
  // stays null.
  EXPECT_TRUE(report()["failure"].isNull());
  EXPECT_EQ(metric("vdc_run_last_success_timestamp_seconds"), 0) << "no run has succeeded yet";
  expectTheFilesAlone();
}

TEST_F(ReportRunTest, ABrakedCleanUpIsReportedWithTheReason) {
  // One client on the server is missing from the directory, and the limit set below is 0: 1 is
  // more than 0, so the brake holds and the clean-up is skipped.
  sim.setState(std::string(R"({"groups": [{"id": "root"}, {"id": "old", "parentGroupId": "root"}],
                   "hosts": [{"id": "gone.example.org"}],
                   "objectToGroups": [{"groupId": "old", "objectId": "gone.example.org"}]})"));
  RunConfig braked = run.config();
  braked.behaviour = ", group_handling: dn, max_absent_clients: 0";
  run.configure(braked);
  const ProcessResult result = run.run(files());
  ASSERT_EQ(result.status, 1) << result.err;
  expectEnd("clean-up skipped", 1);
  const Value r = report();
  EXPECT_EQ(r["failure"]["kind"], Value("CleanupSkipped"));
  EXPECT_NE(r["failure"]["message"].asString().find("more than behaviour.max_absent_clients allows (0)"),
            std::string::npos)
      << r["failure"].quotedText();
  // The skipped clean-up has no entry among the phases; the clients were still created in full, as
  // the metric below shows.
  ASSERT_EQ(r["phases"].asList().size(), 2u) << r["phases"].quotedText();
  EXPECT_EQ(r["phases"][1]["name"], Value("group post-processing"));
  EXPECT_EQ(metric("vdc_actions", Value::map({{"phase", "clients"}, {"kind", "clients_created"}})), kPoolSize);
  EXPECT_EQ(metric("vdc_run_last_success_timestamp_seconds"), 0);
  expectTheFilesAlone();
}

TEST_F(ReportRunTest, EveryRunModeWritesItsReport) {
  struct Case {
    std::vector<std::string> args;
    const char* mode;
  };
  // Given with `--delete-clients`, `--dry-run` does not decide the mode: the last case reports
  // "deletion", not "dry run".
  const Case cases[] = {
      {{"--check-vesk"}, "server check"},
      {{"--check-directory"}, "directory check"},
      {{"--dry-run"}, "dry run"},
      {{"--delete-clients", "pc1", "--dry-run"}, "deletion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<std::string> args = files();
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult result = run.run(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(report()["mode"], Value(c.mode));
    expectEnd("finished", 0);
    // Checks and dry runs count as successes too, so the time of the last success moves with each
    // of them.
    EXPECT_EQ(metric("vdc_run_last_success_timestamp_seconds"), metric("vdc_run_last_timestamp_seconds"));
    expectTheFilesAlone();
  }
}

TEST_F(ReportRunTest, AFileThatCannotBeWrittenIsAWarningAndTheRunStillSucceeds) {
  // The folder does not exist, and the temporary file is made beside its target, so writing fails
  // at the first step; the metrics file goes to a folder that exists and is written all the same.
  const std::string missing = dir + "/missing/report.json";
  const ProcessResult result = run.run({"--report-file", missing, "--metrics-file", metricsFile});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string warning =
      "The run report was not written: OSError: cannot create a temporary file in '" + dir + "/missing': ";
  EXPECT_NE(result.err.find(warning), std::string::npos) << result.err;
  // In the log file at the warning's level, vesk level 4.
  const std::string log = run.log();
  const std::size_t at = log.find(warning);
  ASSERT_NE(at, std::string::npos) << log;
  // Searching back from the warning finds the start of its line: with the line end before it at
  // 99, the four characters from 100 on must be the level. Should the warning be in the first
  // line, rfind gives npos, and npos + 1 wraps to 0.
  EXPECT_EQ(log.substr(log.rfind('\n', at) + 1, 4), "[4] ");
  EXPECT_EQ(metric("vdc_run_status"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

}  // namespace
}  // namespace vdc::test
