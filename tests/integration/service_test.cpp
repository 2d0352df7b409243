// One configuration for hand runs and the service: the files the
// configuration names as they lie in /etc are read from the service's
// credentials of the same base name, so a hand run as root and the unit's own
// command line, run as another user who may not read the originals, both work;
// and a run that fails before its settings are whole still leaves its trace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/json.h"
#include "common/text.h"
#include "faults/fault_run.h"
#include "support/paths.h"

namespace vdc::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kServiceUser = 65534;  // nobody, standing in for the dynamic user
constexpr gid_t kServiceGroup = 65534;

void writeFile(const std::string& path, const std::string& text, mode_t mode, uid_t owner = 0, gid_t group = 0) {
  std::ofstream(path, std::ios::trunc) << text;
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  ASSERT_EQ(::chown(path.c_str(), owner, group), 0);
}

/// The unit's ExecStart, its continuation lines joined and split at blanks.
std::vector<std::string> serviceCommandLine() {
  std::ifstream unit(std::string(VDC_SOURCE_DIR) + "/examples/systemd/vesk-directory-connector.service");
  std::string line, command;
  bool inCommand = false;
  while (std::getline(unit, line)) {
    if (line.starts_with("ExecStart=")) {
      inCommand = true;
      line = line.substr(10);
    }
    if (!inCommand) continue;
    const bool more = line.ends_with("\\");
    command += (more ? line.substr(0, line.size() - 1) : line) + " ";
    if (!more) break;
  }
  std::istringstream words(command);
  std::vector<std::string> argv;
  for (std::string word; words >> word;) argv.push_back(word);
  return argv;
}

struct ServiceTest : ::testing::Test {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  std::string root = makeTempDir("vdc-service");
  std::string etc = root + "/etc";          // root's alone, like /etc/vesk with its modes
  std::string credentials = root + "/creds";  // what systemd hands the run
  std::string logs = root + "/logs";         // root's, written by the service's group
  std::string state = root + "/state";       // %S
  std::string config = etc + "/directory-connector.yaml";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    for (const std::string& dir : {etc, credentials, logs, state + "/vesk-directory-connector"})
      fs::create_directories(dir);
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(etc.c_str(), 0700), 0);
    for (const std::string& dir : {state + "/vesk-directory-connector", credentials}) {
      ASSERT_EQ(::chown(dir.c_str(), kServiceUser, kServiceGroup), 0);
      ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
    }
    // A run as root logs only into root's folders; the service's group may write this one.
    ASSERT_EQ(::chown(logs.c_str(), 0, kServiceGroup), 0);
    ASSERT_EQ(::chmod(logs.c_str(), 0770), 0);
    const SlapdFixture& directory = sharedDirectory();
    writeFile(etc + "/directory-password", directory.userPassword + "\n", 0600);
    writeFile(etc + "/vesk-password", sim.password() + "\n", 0600);
    writeFile(config,
              "log_file: " + logs + "/directory-connector.log\nlog_level_file: 6\n"
              "directory:\n  address: " + directory.url + "\n  user: " + directory.userDn +
                  "\n  passwordFile: " + etc + "/directory-password\n  search_base: " + directory.base +
                  "\n  search_query_computers: (objectClass=computer)\n  connection_options: {start_tls: false}\n"
                  "vesk:\n  address: " + sim.baseUrl() + "\n  username: " + sim.username() +
                  "\n  passwordFile: " + etc + "/vesk-password\n  connection_options: {verify_certificate: true}\n"
                  "behaviour: {root_dir_in_vesk: root, write_changes_to_vesk: true, update_existing_clients: true}\n"
                  "mapping: {client: {id: cn}}\n",
              0640);
  }

  /// systemd's copies, readable by the service's user alone.
  void loadCredentials(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
      fs::copy_file(etc + "/" + name, credentials + "/" + name, fs::copy_options::overwrite_existing);
      ASSERT_EQ(::chown((credentials + "/" + name).c_str(), kServiceUser, kServiceGroup), 0);
      ASSERT_EQ(::chmod((credentials + "/" + name).c_str(), 0400), 0);
    }
  }

  /// The unit's command line, as the service's user, with the credentials.
  ProcessResult serviceRun() {
    std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(kServiceUser),
                                  "--regid=" + std::to_string(kServiceGroup), "--clear-groups", "--",
                                  "/usr/bin/env", "CREDENTIALS_DIRECTORY=" + credentials};
    for (std::string word : serviceCommandLine()) {
      word = text::replaceAll(word, "/usr/bin/run-vesk-directory-connector", builtProgram("run-vesk-directory-connector"));
      word = text::replaceAll(word, "/etc/vesk/directory-connector.yaml", config);
      argv.push_back(text::replaceAll(word, "%S", state));
    }
    return runProgram(argv);
  }

  Value serviceReport() const { return parseJson(readFile(state + "/vesk-directory-connector/report.json")); }
};

TEST_F(ServiceTest, OneConfigurationServesAHandRunAsRootAndTheService) {
  const std::vector<std::string> unit = serviceCommandLine();
  ASSERT_GE(unit.size(), 3u);
  ASSERT_EQ(unit[1], "--config");
  ASSERT_EQ(unit[2], "/etc/vesk/directory-connector.yaml") << "the service names the file a hand run names";

  // The first-run checks and a writing run by hand, as root.
  for (const char* check : {"--check-directory", "--check-vesk"}) {
    const ProcessResult result = runProgram({builtProgram("run-vesk-directory-connector"), "--config", config, check});
    EXPECT_EQ(result.status, 0) << check << "\n" << result.err;
  }
  ProcessResult result = runProgram({builtProgram("run-vesk-directory-connector"), "--config", config});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(sim.state()["hosts"].asList().size(), static_cast<std::size_t>(kPoolSize));

  // The service's run, as a user who may not read the files in etc.
  sim.clearRequests();
  loadCredentials({"directory-connector.yaml", "directory-password", "vesk-password"});
  result = serviceRun();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("Logging error"), std::string::npos) << result.err;
  EXPECT_EQ(serviceReport()["outcome"], Value("finished"));
  EXPECT_FALSE(sim.requests().asList().empty());
  // The hand run created the log file; the service's run went on writing it.
  struct stat st {};
  ASSERT_EQ(::stat((logs + "/directory-connector.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, kServiceGroup);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  const std::string log = readFile(logs + "/directory-connector.log");
  EXPECT_NE(log.find("Run summary"), log.rfind("Run summary")) << "both runs wrote their summary\n" << log;
}

// systemd keeps the service's log folder, owned by its dynamic user, below
// /var/log/private (root's, 0700) and links /var/log/vesk there: a hand run as
// root logs into it, and its new file is the service user's.
TEST_F(ServiceTest, AHandRunAsRootLogsIntoTheServicesLogFolder) {
  const std::string log = root + "/log";
  fs::create_directories(log + "/private/vesk");
  ASSERT_EQ(::chmod((log + "/private").c_str(), 0700), 0);
  ASSERT_EQ(::chown((log + "/private/vesk").c_str(), kServiceUser, kServiceGroup), 0);
  fs::create_directory_symlink("private/vesk", log + "/vesk");
  const ProcessResult result = runProgram({builtProgram("run-vesk-directory-connector"), "--config", config,
                                           "--log-file", log + "/vesk/directory-connector.log", "--check-vesk"});
  EXPECT_EQ(result.status, 0) << result.err;
  struct stat st {};
  ASSERT_EQ(::stat((log + "/private/vesk/directory-connector.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kServiceUser);
  EXPECT_EQ(st.st_gid, kServiceGroup);
}

// A run that fails before its settings are whole (a password file that the
// service's user cannot read, a tab repair it may not write, a misspelt
// branch): the run report, the metrics and the log file say why, naming the
// files as the configuration names them, and the last success is kept.
TEST_F(ServiceTest, ARunThatFailsBeforeItsSettingsAreWholeLeavesATraceEverywhere) {
  const std::string metricsFile = state + "/vesk-directory-connector/vesk-directory-connector.prom";
  const std::regex lastSuccess("vdc_run_last_success_timestamp_seconds ([0-9.e+]+)");
  const std::string written = readFile(config);
  struct Case {
    const char* name;
    std::function<void()> fault;
    std::string failure;
    std::string before;  // said before the failure; empty: nothing
  };
  const std::vector<Case> cases{
      {"password file", [&] { fs::remove(credentials + "/vesk-password"); },
       "OSError: Cannot read the password file '" + etc + "/vesk-password': Permission denied", ""},
      {"tabs", [&] { writeFile(credentials + "/directory-connector.yaml",
                               text::replaceAll(written, "\n  ", "\n\t"), 0400, kServiceUser, kServiceGroup); },
       "OSError: Cannot rewrite the configuration file '" + config + "': Permission denied", ""},
      {"misspelt branch", [&] { writeFile(credentials + "/directory-connector.yaml",
                                          text::replaceAll(written, "behaviour:", "behavior:"), 0400, kServiceUser,
                                          kServiceGroup); },
       "KeyError: 'behaviour' is missing in the configuration file '" + config + "'",
       "Unknown key 'behavior' in the configuration file '" + config + "' is ignored; did you mean 'behaviour'?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loadCredentials({"directory-connector.yaml", "directory-password", "vesk-password"});
    ASSERT_EQ(serviceRun().status, 0);
    const std::string success = readFile(metricsFile);
    std::smatch before;
    ASSERT_TRUE(std::regex_search(success, before, lastSuccess)) << success;

    c.fault();
    const ProcessResult result = serviceRun();
    EXPECT_EQ(result.status, 1) << result.err;
    const auto at = result.err.find("Run failed.\n" + c.failure);
    EXPECT_NE(at, std::string::npos) << result.err;
    if (!c.before.empty()) {
      EXPECT_LT(result.err.find(c.before), at) << result.err;
    }
    const Value report = serviceReport();
    EXPECT_EQ(report["outcome"], Value("failed"));
    EXPECT_EQ(report["failure"]["kind"].asString() + ": " + report["failure"]["message"].asString(), c.failure);
    const std::string metrics = readFile(metricsFile);
    EXPECT_NE(metrics.find("outcome=\"failed\""), std::string::npos) << metrics;
    std::smatch after;
    ASSERT_TRUE(std::regex_search(metrics, after, lastSuccess)) << metrics;
    EXPECT_EQ(after[1], before[1]) << "the last success is kept";
    EXPECT_NE(readFile(logs + "/directory-connector.log").find("] Run failed: " + c.failure), std::string::npos);
  }
}

}  // namespace
}  // namespace vdc::test
