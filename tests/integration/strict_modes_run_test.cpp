// A run as root refuses a configuration, a password file or a folder on the
// way to them that another user could change, before it writes anything or
// opens any connection; runs as another user are not checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "common/files.h"
#include "faults/fault_run.h"
#include "support/loopback_server.h"

namespace vdc::test {
namespace {

// The tests need a uid other than 0. chown and setpriv take it as a number, so no account by that
// name has to exist.
constexpr uid_t kNobody = 65534;

// The members depend on one another in the order they are declared: run is built with the
// simulator, and folder is taken from run. Moving a declaration would use a member before it is
// initialised.
struct StrictModesRunTest : ::testing::Test {
  void SetUp() override {
    // Skipping in SetUp() keeps the test body from running. The members are already constructed by
    // then.
    if (::geteuid() != 0) GTEST_SKIP() << "the checks apply to runs as root only";
  }

  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  // The directory's address: a listener that only counts connections.
  LoopbackServer directory{[](LoopbackServer::Connection&) {}};
  FaultRun run{sharedDirectory(), sim};
  std::string folder = files::folderOf(run.configFile());

  // Points the directory at the counting listener, so a connection made too early shows up there.
  // topLevel takes further configuration text, such as "strict_modes: false\n".
  RunConfig config(bool passwordInFile, std::string topLevel = {}) const {
    RunConfig c{"ldap://127.0.0.1:" + std::to_string(directory.port()), sim.baseUrl(), sim.username(),
                sim.password()};
    c.directoryPasswordInFile = passwordInFile;
    c.topLevel = std::move(topLevel);
    return c;
  }

  // Both files go into the folder that holds the configuration, so a folder with loose permissions
  // affects them as well.
  ProcessResult runWithFiles() const {
    return run.run({"--report-file", folder + "/report.json", "--metrics-file", folder + "/vdc.prom"});
  }

  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory is listed in no fixed order; the sorted list can be compared directly.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(StrictModesRunTest, AnEntryAnotherUserCouldChangeEndsTheRunBeforeAnythingIsWrittenOrOpened) {
  struct Case {
    const char* name;
    bool passwordInFile;
    // Called after the modes have been reset, so its change is the single thing wrong in that run.
    std::function<std::string(const StrictModesRunTest&)> spoil;  // returns the entry the refusal names
    std::string said;  // the owner and mode as the refusal gives them
    // False for the folder open to everyone, since the report, the log and the metrics would be
    // written into that same folder.
    bool writesCommandLineFiles = true;
  };
  const std::vector<Case> cases = {
      {"configuration file of mode 0666", false,
       [](const StrictModesRunTest& t) {
         ::chmod(t.run.configFile().c_str(), 0666);
         return t.run.configFile();
       },
       "owned by 'root' (uid 0) with mode 0666"},
      {"password file of mode 0666", true,
       [](const StrictModesRunTest& t) {
         ::chmod(t.run.passwordFile().c_str(), 0666);
         return t.run.passwordFile();
       },
       "owned by 'root' (uid 0) with mode 0666"},
      {"configuration in a folder every user may write", false,
       [](const StrictModesRunTest& t) {
         ::chmod(t.folder.c_str(), 0777);
         return t.folder;
       },
       "with mode 0777", false},
      {"configuration file of another user", false,
       [](const StrictModesRunTest& t) {
         // Only the ownership is wrong here: the mode stays 0644, which gives no one but the owner
         // the right to write.
         EXPECT_EQ(::chown(t.run.configFile().c_str(), kNobody, 0), 0);
         return t.run.configFile();
       },
       "(uid 65534) with mode 0644"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::chmod(folder.c_str(), 0700);
    // Takes back what an earlier case did to the folder. The files get their modes again below, so
    // the cases do not depend on their order.
    ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
    run.configure(config(c.passwordInFile));
    ::chmod(run.configFile().c_str(), 0644);
    ::chmod(run.passwordFile().c_str(), 0600);
    // Files left by the previous case would otherwise enter the list taken next and be counted
    // twice in the expected one.
    for (const char* file : {"report.json", "run.log", "vdc.prom"}) std::filesystem::remove(folder + "/" + file);
    // Taken before the entry is spoilt, which changes modes and owners but adds no names.
    const std::vector<std::string> before = namesInFolder();
    const std::string entry = c.spoil(*this);

    const ProcessResult result = runWithFiles();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("'" + entry + "'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("chown root: '" + entry + "'; chmod go-w '" + entry + "'"), std::string::npos)
        << result.err;
    // Nothing reached the server or the directory. Only the files the command
    // line names, in a folder root alone may change, tell of the failure;
    // none that the refused configuration names.
    std::vector<std::string> written = before;
    // The written files are merged in and sorted again to match the order of namesInFolder().
    if (c.writesCommandLineFiles) {
      written.insert(written.end(), {"report.json", "run.log", "vdc.prom"});
      std::sort(written.begin(), written.end());
      EXPECT_NE(readFile(folder + "/report.json").find("\"outcome\": \"failed\""), std::string::npos);
    }
    EXPECT_EQ(namesInFolder(), written);
    // The request log is not cleared between the cases, so this holds for the runs so far
    // together; the connection count below does too.
    EXPECT_TRUE(sim.requests().asList().empty());
    EXPECT_EQ(directory.connections(), 0);
    ::chown(run.configFile().c_str(), 0, 0);
  }
}

TEST_F(StrictModesRunTest, StrictModesOffLetsAPasswordFileThroughWithAWarningButNeverTheConfigurationItself) {
  run.configure(config(true, "strict_modes: false\n"));
  ::chmod(run.passwordFile().c_str(), 0666);
  // The check of the server alone is enough here, as the listener standing in for the directory
  // could not answer a search.
  const ProcessResult passed = run.run({"--check-vesk"});
  EXPECT_EQ(passed.status, 0) << passed.err;
  EXPECT_NE(passed.err.find("] strict_modes is false: a run as root does not check"), std::string::npos)
      << passed.err;
  // The setting must be known to the program, not merely tolerated as a stray key.
  EXPECT_EQ(passed.err.find("Unknown key"), std::string::npos) << passed.err;

  // The file that says so is the one an attacker would write.
  ::chmod(run.configFile().c_str(), 0666);
  // strict_modes is still false in this file; the refusal shows that the setting does not cover
  // the file it is written in.
  const ProcessResult refused = run.run({"--check-vesk"});
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find("The configuration file '" + run.configFile() + "' may be changed by a user other than root"),
            std::string::npos)
      << refused.err;
}

// Under systemd's credentials the copy is what the run reads, so the copy is judged.
TEST_F(StrictModesRunTest, APasswordFileIsJudgedWhereItIsRead) {
  run.configure(config(true));
  ::chmod(run.passwordFile().c_str(), 0600);
  const std::string credentials = folder + "/credentials";
  ASSERT_TRUE(std::filesystem::create_directory(credentials));
  // The copy gets mode 0666 while the configured password file keeps 0600, so a refusal can come
  // from the copy alone.
  const std::string copy = credentials + "/directory-password";
  std::filesystem::copy_file(run.passwordFile(), copy);
  ::chmod(copy.c_str(), 0666);
  ::setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
  // The program inherits the variable from this process. It is removed straight afterwards so that
  // later runs do not look for credentials there.
  const ProcessResult result = run.run({"--check-vesk"});
  ::unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("The password file '" + copy + "' may be changed by a user other than root: it is "
                            "owned by 'root' (uid 0) with mode 0666."),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(sim.requests().asList().empty());
}

TEST_F(StrictModesRunTest, TheFoldersOfTheWrittenFilesMayBeWritableByTheirGroupButNotByOthers) {
  run.configure(config(false));
  const std::string logs = folder + "/logs";
  ASSERT_TRUE(std::filesystem::create_directory(logs));
  ::chmod(logs.c_str(), 0770);
  const std::vector<std::string> reportFile{"--report-file", logs + "/report.json"};
  const ProcessResult grouped = run.run([&] {
    auto args = reportFile;
    args.push_back("--check-vesk");
    return args;
  }());
  // Mode 0770 lets the group write, which is accepted for a folder of written files.
  EXPECT_EQ(grouped.status, 0) << grouped.err;
  EXPECT_TRUE(std::filesystem::exists(logs + "/report.json"));

  ::chmod(logs.c_str(), 0773);
  // In 0773 the last digit gives others the rights to write and to enter, which is enough to
  // replace files there even though they cannot list them.
  const ProcessResult open = run.run({"--report-file", logs + "/report.json", "--check-vesk"});
  EXPECT_EQ(open.status, 1) << open.err;
  EXPECT_NE(open.err.find("The run report '" + logs + "/report.json' may be changed by a user other than root: '" +
                          logs + "' is owned by 'root' (uid 0) with mode 0773"),
            std::string::npos)
      << open.err;
  // The advice is "o-w" here, against "go-w" for the files that are read: the group may keep its
  // right to write.
  EXPECT_NE(open.err.find("chown root: '" + logs + "'; chmod o-w '" + logs + "'"), std::string::npos) << open.err;
}

TEST_F(StrictModesRunTest, ARunAsAnotherUserIsNotChecked) {
  // The program has to be started under another uid, and setpriv does that.
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  run.configure(config(false));
  ::chmod(folder.c_str(), 0777);
  ::chmod(run.configFile().c_str(), 0666);
  // The folder has mode 0777 and the configuration 0666, both of which a run as root refuses.
  // Supplementary groups are cleared so that the program keeps none of root's.
  auto program = std::make_unique<BackgroundProgram>(std::vector<std::string>{
      "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
      builtProgram("run-vesk-directory-connector"), "--config", run.configFile(), "--log-file", "", "--check-vesk"});
  // The wait is limited to 60 seconds.
  const ProcessResult result = program->wait(std::chrono::seconds(60));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("may be changed by a user other than root"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace vdc::test
