// Whole runs of the program against what an attacker controls: values in the
// directory, answers of the server, files beside the program's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "common/text.h"
#include "faults/fault_run.h"
#include "support/background_program.h"
#include "support/loopback_server.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc::test {
namespace {

// A line the way the log file writes one, for a forged line to imitate.
const std::string kForgedPrefix = "[3] [2024-03-05 14:07:09.042] [directory-connector] ";
// Built from kForgedPrefix, which must stay defined above it, as constants of one source file are
// initialised in the order they are written.
const std::string kForgedLine = kForgedPrefix + "forged line";
// Clears the screen, moves the cursor, colours red (C1 CSI), starts a new line (U+2028).
const std::string kTerminalSteering = "\x1b[2J\x1b[1;1H\xc2\x9b" "31m red\xe2\x80\xa8next";

// The double colon marks a base64 value in LDIF. Line breaks and control bytes would otherwise end
// the line or be refused, and so would not reach the directory unchanged.
std::string line(const std::string& attribute, const std::string& value) {
  return attribute + ":: " + text::base64(value) + "\n";
}

// An organisational unit whose description steers a terminal, and a computer
// whose first cn forges a log line.
std::string hostileLdif() {
  // The computer has two cn values: the forged one, and the plain "pc9" that must be present
  // because the entry's DN is named by it.
  return "dn: ou=Forged,dc=example,dc=org\nobjectClass: organizationalUnit\nou: Forged\n" +
         line("description", kTerminalSteering) +
         "\ndn: cn=pc9,ou=Forged,dc=example,dc=org\nobjectClass: computer\n" + line("cn", "pc9\n" + kForgedLine) +
         "cn: pc9\n";
}

// The directory is started once and shared by the tests that call this. They just read from it.
SlapdFixture& hostileDirectory() {
  static std::unique_ptr<SlapdFixture> slapd = SlapdFixture::start(hostileLdif(), {.tls = false});
  return *slapd;
}

/// A folder with a configuration file and a log file, and the program run on them.
class ProgramRun {
 public:
  // The file is written at once, so configFile() exists as soon as the object does. Tests that
  // need the folder's path in their settings start with an empty text and call write() later.
  explicit ProgramRun(std::string config) : dir_(makeTempDir("vdc-hostile")) { write(std::move(config)); }
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // program starts. Binary mode keeps the bytes as given, for the tests that compare them
  // afterwards.
  void write(std::string config) { std::ofstream(configFile(), std::ios::binary | std::ios::trunc) << config; }
  std::string configFile() const { return dir_ + "/connector.yml"; }
  std::string logFile() const { return dir_ + "/run.log"; }
  const std::string& dir() const { return dir_; }

  /// Runs the program logging at every level on standard error and in the log file.
  ProcessResult run(const std::vector<std::string>& options = {}) const {
    // Both outputs use level 9, so a value that gets logged at any level passes the checks of the
    // tests.
    std::vector<std::string> argv{builtProgram("run-vesk-directory-connector"), "--config", configFile(),
                                  "--log-file",  logFile(), "--log-level-stderr", "9", "--log-level-file", "9"};
    argv.insert(argv.end(), options.begin(), options.end());
    BackgroundProgram program(argv);
    // A run that does not end within 60 seconds is reported in its error text, so a failing
    // expectation that prints the text shows the reason.
    ProcessResult result = program.wait(std::chrono::seconds(60));
    if (program.hung()) result.err += "\n(killed: the run did not end)";
    return result;
  }
  std::string log() const { return readFile(logFile()); }

 private:
  std::string dir_;
};

// The extra behaviour text goes inside a flow map that already has entries, so it must begin with
// a comma, as in ", group_description: dn".
std::string runConfig(const SlapdFixture& directory, const SimulatorFixture& sim, const std::string& behaviour = "") {
  // Several tests replace pieces of this text by exact match, such as "connection_options:
  // {verify_certificate: true}" or "mapping: {client: {id: cn}}". If the wording or indentation
  // changes here, those replacements find nothing and the tests run with other settings than they
  // mean to.
  return "directory:\n  address: " + directory.url + "\n  user: " + directory.userDn + "\n  password: " +
         directory.userPassword + "\n  search_base: " + directory.base +
         "\n  search_query_computers: (objectClass=computer)\n  connection_options: {start_tls: false}\n"
         "behaviour: {root_dir_in_vesk: root, write_changes_to_vesk: true, group_description: directory" +
         behaviour + "}\nvesk:\n  address: " + sim.baseUrl() + "\n  username: " + sim.username() + "\n  password: '" +
         sim.password() + "'\n  connection_options: {verify_certificate: true}\nmapping: {client: {id: cn}}\n";
}

/// No character that ends a line or steers a terminal, and no line that a
/// value started.
void expectNoForgery(const std::string& text, const std::string& where) {
  // These are ESC, carriage return, the C1 codes U+009B and U+0085, and the separators U+2028 and
  // U+2029, in UTF-8. A plain line feed is not listed, since real output has many; the loop over
  // the lines deals with that one.
  for (const char* control : {"\x1b", "\r", "\xc2\x9b", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
    EXPECT_EQ(text.find(control), std::string::npos) << where << " holds a control character:\n" << text;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    // Real log lines carry the time of the run, so they do not start with this fixed 2024
    // timestamp. A match means that a line break inside a value got through.
    EXPECT_FALSE(l.starts_with(kForgedPrefix)) << where << " has a forged line: " << l;
    // A genuine summary in the log stands behind the line's own prefix, so a line that begins with
    // these words came from a value.
    EXPECT_FALSE(l.starts_with("Run summary")) << where << " has a forged line: " << l;
  }
}

TEST(HostileValues, DirectoryValuesAreEscapedInTheReportAndTheLog) {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  ProgramRun run(runConfig(hostileDirectory(), sim));
  // The dry run prints the values in its report, so one run covers the report, standard error and
  // the log file.
  const ProcessResult result = run.run({"--dry-run"});
  ASSERT_EQ(result.status, 0) << result.err;
  expectNoForgery(result.out, "the dry-run report");
  expectNoForgery(result.err, "standard error");
  expectNoForgery(run.log(), "the log file");
  // The expected id holds a backslash and an "n" as two characters, so the forged text stays on
  // the line of its client.
  const std::string client = "pc9\\n" + kForgedLine;
  EXPECT_NE(result.out.find("Creating client " + client + ".example.org.\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("with description \"\\x1b[2J\\x1b[1;1H\\x9b31m red\\u2028next\""), std::string::npos)
      << result.out;
  EXPECT_NE(run.log().find("Host '" + client + ".example.org' does not exist in vesk."), std::string::npos);
}

TEST(HostileValues, AServerErrorTextIsEscapedInTheLog) {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  // The text tries three things: a line with a log prefix, a bare summary line, and codes that
  // move the cursor up and erase the line there.
  const std::string message = "refused\n[5] [2024-03-05 14:07:09.042] [directory-connector] Run summary: clients "
                              "created 999\nRun summary: forged\x1b[1A\x1b[2K";
  sim.addFault(Value::map(
      {{"kind", "error_object"}, {"method", "host_createVeskClient"}, {"class", "ValueError"}, {"message", message}}));
  ProgramRun run(runConfig(hostileDirectory(), sim));
  const ProcessResult result = run.run();
  // Without exit_on_error a refused client creation is logged and the run still ends with status
  // 0.
  EXPECT_EQ(result.status, 0) << result.err;
  expectNoForgery(result.err, "standard error");
  expectNoForgery(run.log(), "the log file");
  // The three blanks and the bracket belong to the log line itself. Finding them directly after
  // the text shows that the whole message stayed on one line.
  EXPECT_NE(run.log().find("ERROR: Call to vesk failed: ValueError - refused\\n[5] [2024-03-05 14:07:09.042] "
                           "[directory-connector] Run summary: clients created 999\\nRun summary: "
                           "forged\\x1b[1A\\x1b[2K   ("),
            std::string::npos)
      << run.log();

  // With exit_on_error the text ends the run in the failure report.
  sim.reset();
  sim.addFault(Value::map(
      {{"kind", "error_object"}, {"method", "host_createVeskClient"}, {"class", "ValueError"}, {"message", message}}));
  std::string config = runConfig(hostileDirectory(), sim);
  // The added line is indented by two blanks, which makes exit_on_error a key of vesk, next to
  // connection_options.
  config = text::replaceAll(config, "connection_options: {verify_certificate: true}",
                            "connection_options: {verify_certificate: true}\n  exit_on_error: true");
  run.write(config);
  const ProcessResult failed = run.run();
  EXPECT_EQ(failed.status, 1) << failed.err;
  expectNoForgery(failed.err, "standard error");
  // The message must be the very end of the output, so nothing from the value may follow on a line
  // of its own.
  EXPECT_TRUE(failed.err.ends_with("Run failed.\nException: Call to vesk failed: ValueError - refused\\n[5] "
                                   "[2024-03-05 14:07:09.042] [directory-connector] Run summary: clients created "
                                   "999\\nRun summary: forged\\x1b[1A\\x1b[2K\n"))
      << failed.err;
}

// Every wait has an end: a server that trickles its answer, a directory that
// trickles entries, each within the limits the settings give.
TEST(HostileServers, TricklingPeersEndTheRunAtTheirLimits) {
  // Both peers accept the connection and keep sending a little, so a limit on silence alone would
  // not end the wait. The limit has to cover the whole answer.
  LoopbackServer http(tricklingHttpAnswer());
  LoopbackServer directory(tricklingLdapSearch());
  const std::string veskAddress = "http://127.0.0.1:" + std::to_string(http.port());
  // The settings are written by hand because neither peer is a simulator or a slapd. One text
  // serves both checks, with 1.5 s as the limit of each side.
  ProgramRun run("directory:\n  address: ldap://127.0.0.1:" + std::to_string(directory.port()) +
                 "\n  user: cn=reader\n  password: pw\n  search_base: dc=example,dc=org\n"
                 "  search_query_computers: (objectClass=computer)\n"
                 "  connection_options: {start_tls: false, search_timeout: 1.5}\n"
                 "behaviour: {root_dir_in_vesk: root}\nvesk:\n  address: " +
                 veskAddress +
                 "\n  username: u\n  password: p\n  connection_options: {call_timeout: 1.5}\n"
                 "mapping: {client: {id: cn}}\n");
  const ProcessResult vesk = run.run({"--check-vesk"});
  EXPECT_EQ(vesk.status, 1) << vesk.err;
  // The message names the path of the setting that set the limit, so the user can find what to
  // raise.
  EXPECT_TRUE(vesk.err.ends_with("Run failed.\nOSError: Call of vesk method 'group_getObjects' failed: Request to "
                                 "the vesk server at " +
                                 veskAddress +
                                 "/rpc failed: no complete answer within 1.5 s (vesk -> connection_options -> "
                                 "call_timeout)\n"))
      << vesk.err;
  // The same configuration is used again, this time against the trickling directory. Its limit is
  // search_timeout and the failure is a DirectoryError.
  const ProcessResult search = run.run({"--check-directory"});
  EXPECT_EQ(search.status, 1) << search.err;
  EXPECT_TRUE(search.err.ends_with("Run failed.\nDirectoryError: Search below 'dc=example,dc=org' with filter "
                                   "'(objectClass=computer)': not finished within 1.5 s (directory -> "
                                   "connection_options -> search_timeout)\n"))
      << search.err;
}

// One computer whose description is larger than any request may be.
std::string oversizedLdif() {
  // The large entry stands between two small ones, so a client after it shows that the run went
  // on.
  std::string ldif = "dn: ou=Pool,dc=example,dc=org\nobjectClass: organizationalUnit\nou: Pool\n";
  for (const char* name : {"pc1", "big", "pc2"}) {
    // The large description is 1200 * 1024 = 1228800 bytes; the other two are the word "small".
    ldif += "\ndn: cn=" + std::string(name) + ",ou=Pool,dc=example,dc=org\nobjectClass: computer\ncn: " + name +
            "\ndescription: " + (std::string(name) == "big" ? std::string(1200 * 1024, 'd') : "small") + "\n";
  }
  return ldif;
}

TEST(HostileValues, AnOversizedValueSkipsOnlyItsClient) {
  auto slapd = SlapdFixture::start(oversizedLdif(), {.tls = false});
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  // The extra text gives the key group_description twice for a moment. The second replacement
  // below removes both, so the configuration that is run has no such key.
  std::string config = runConfig(*slapd, sim, ", group_description: dn");
  // The description has to be mapped, otherwise the large value would not become part of a
  // request.
  config = text::replaceAll(config, "mapping: {client: {id: cn}}", "mapping: {client: {id: cn, description: description}}");
  config = text::replaceAll(config, ", group_description: directory, group_description: dn", "");
  ProgramRun run(config);
  const ProcessResult result = run.run();
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string log = run.log();
  // The message names the client and the attribute, and the byte counts after it are not compared
  // in full.
  EXPECT_NE(log.find("Client 'big.example.org' is skipped: the value of its attribute 'description' makes the "
                     "request to the vesk server too long (the request is "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" bytes that the HTTP client sends)."), std::string::npos);
  // Three entries are read and two clients created; the third is counted as one refused action in
  // the check below.
  EXPECT_NE(log.find("Run summary: directory entries read 3, clients created 2, updated 0, group actions "), std::string::npos) << log;
  EXPECT_NE(log.find(", refused actions 1, "), std::string::npos) << log;
  const Value state = sim.state();
  std::vector<std::string> hosts;
  for (const Value& host : state["hosts"].asList()) hosts.push_back(host["id"].asString());
  // The server's final state confirms the summary: the small clients before and after the large
  // one exist, and the large one was not created in part.
  EXPECT_EQ(hosts, (std::vector<std::string>{"pc1.example.org", "pc2.example.org"}));
}

// A file given by mistake is never rewritten, tabs or not.
TEST(HostileFiles, AMakefileWithTabsIsLeftUntouched) {
  // The first line has no colon, so the text does not read as a map even with its tab turned into
  // blanks. This takes the path where reading the file fails.
  const std::string makefile = "CC = gcc\nall: prog\nprog: main.o\n\t$(CC) -o prog main.o\n";
  ProgramRun run(makefile);
  const ProcessResult result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("Run failed.\nYAMLError: Cannot read the configuration file '" + run.configFile() + "': "),
            std::string::npos)
      << result.err;
  // The comparison covers the bytes, including the tab, after the run has failed.
  EXPECT_EQ(readFile(run.configFile()), makefile);
}

// A Makefile that reads as a map once its tabs are spaces, and a symbolic
// link given as the configuration, are read with their tabs converted in
// memory; neither the file nor the link's target is rewritten.
TEST(HostileFiles, AMakefileThatReadsAsAMapAndALinkAreConvertedInMemoryOnly) {
  // Without the line "CC = gcc" the text is a map with the keys all and prog, where the tabbed
  // line continues the value of prog. It gets past the parser but is no usable configuration, so
  // the status is still 1.
  const std::string makefile = "all: prog\nprog: main.o\n\t$(CC) -o prog main.o\n";
  ProgramRun run(makefile);
  // The inode is noted before the run, because a file replaced by a copy with the same bytes would
  // pass a comparison of the contents.
  struct stat before {};
  ::stat(run.configFile().c_str(), &before);
  ProcessResult result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(readFile(run.configFile()), makefile);
  struct stat after {};
  ::stat(run.configFile().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  // Each line indented by two blanks now starts with a tab: "directory:\n  address" becomes
  // "directory:\n\taddress". YAML does not allow tabs as indentation, so these settings work only
  // if they are converted.
  const std::string settings = text::replaceAll(runConfig(hostileDirectory(), sim), "\n  ", "\n\t");
  const std::string target = run.dir() + "/real.yml";
  std::ofstream(target) << settings;
  ::unlink(run.configFile().c_str());
  // The link takes the place of the configuration file removed just above, so the program gets the
  // same path as before.
  ASSERT_EQ(::symlink(target.c_str(), run.configFile().c_str()), 0);
  result = run.run({"--check-vesk"});
  // Success shows that the converted settings were really used, as the simulator is reached
  // through them.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(run.log().find("] [directory-connector] The tabs of the configuration file '" + run.configFile() +
                           "' are converted for this run only, the file stays as it is: it is a symbolic link.   ("),
            std::string::npos)
      << run.log();
  EXPECT_EQ(readFile(target), settings);
  // readlink does not write a terminating zero. The zeroed buffer and the length of one less than
  // its size make sure there is one.
  char linked[4096] = {};
  ASSERT_GT(::readlink(run.configFile().c_str(), linked, sizeof linked - 1), 0);
  // The path must still be a link to the same target, as writing to it by replacement would have
  // left a regular file there.
  EXPECT_EQ(std::string(linked), target);
}

// Passwords in files that every user may read are said out loud, once each.
TEST(HostileFiles, PasswordsReadableByAllAreWarnedAbout) {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  // Starts empty because the password file's path, which the settings need, lies in the folder
  // that this object creates.
  ProgramRun run("");
  const std::string passwordFile = run.dir() + "/vesk-password";
  // The password is followed by a line break, as an editor would leave it. The run logs in with
  // it, so the line break is not taken as part of the password.
  std::ofstream(passwordFile) << sim.password() << "\n";
  // The directory's password inline, the server's from the file.
  run.write(text::replaceAll(runConfig(hostileDirectory(), sim), "  password: '" + sim.password() + "'\n",
                             "  passwordFile: " + passwordFile + "\n"));
  const std::string configWarning = "The configuration file '" + run.configFile() +
                                    "' holds a password and every user of this machine may read it; restrict it "
                                    "(chmod o-r) or move the password to a password file.";
  const std::string fileWarning = "The password file '" + passwordFile +
                                  "' may be read by every user of this machine; restrict it (chmod o-r).";
  ::chmod(run.configFile().c_str(), 0644);
  ::chmod(passwordFile.c_str(), 0604);
  // Both modes have the read bit for others: 0644 and 0604 each give 4 when masked with 0004. In
  // 0604 the group has no rights, so the bit for others alone is enough for the warning.
  ProcessResult result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(run.log().find("] [directory-connector] " + configWarning + "   ("), std::string::npos) << run.log();
  EXPECT_NE(run.log().find("] [directory-connector] " + fileWarning + "   ("), std::string::npos) << run.log();

  ::chmod(run.configFile().c_str(), 0640);
  ::chmod(passwordFile.c_str(), 0640);
  ::unlink(run.logFile().c_str());
  // The mode is now 0640, where the mask 0004 gives 0. The log was removed first, so the check
  // below does not find the warnings of the first run.
  result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The phrase occurs in both warnings, so one search covers the two files.
  EXPECT_EQ(run.log().find("every user of this machine"), std::string::npos) << run.log();
}

// The run's memory holds the passwords: the process is not dumpable, which
// the kernel shows by handing its /proc files to root.
TEST(HostileFiles, TheProcessIsNotDumpable) {
  // Root is needed to switch to another user. The switch matters because the /proc files of a
  // process run by root belong to root in any case, which would prove nothing.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  // The slow answer keeps the program waiting, so there is time to look at its /proc entries while
  // it runs.
  LoopbackServer http(tricklingHttpAnswer());
  ProgramRun run("directory: {address: ldap://127.0.0.1:1, user: cn=x, password: p, search_base: dc=x, "
                 "connection_options: {}}\nbehaviour: {root_dir_in_vesk: root}\nvesk:\n  address: http://127.0.0.1:" +
                 std::to_string(http.port()) + "\n  username: u\n  password: p\n  connection_options: {}\n"
                 "mapping: {client: {id: cn}}\n");
  ::chmod(run.dir().c_str(), 0777);
  ::chmod(run.configFile().c_str(), 0644);
  // setpriv replaces itself with the program, so the pid seen by the test is the connector's own.
  // User 65534 has to enter the folder and read the configuration, hence the wider modes set
  // above.
  BackgroundProgram program({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             builtProgram("run-vesk-directory-connector"), "--config", run.configFile(), "--log-file",
                             "", "--check-vesk"});
  // Waiting for the trickling answer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (http.connections() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // An open connection shows that the program is past its start and waiting for the answer.
  // Looking earlier could still find setpriv or a process that is not yet set up.
  ASSERT_EQ(http.connections(), 1) << program.errorOutput();
  struct stat st {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(program.pid()) + "/environ").c_str(), &st), 0);
  // For a dumpable process the file would belong to user 65534, for one that is not it belongs to
  // user 0.
  EXPECT_EQ(st.st_uid, 0u) << "the process is dumpable";
  std::ifstream status("/proc/" + std::to_string(program.pid()) + "/status");
  std::string uidLine;
  // The Uid line lists the user ids of the process. It confirms that the switch took place,
  // without which the owner found above would say nothing.
  for (std::string l; std::getline(status, l);)
    if (l.starts_with("Uid:")) uidLine = l;
  EXPECT_NE(uidLine.find("65534"), std::string::npos) << uidLine;
}

}  // namespace
}  // namespace vdc::test
