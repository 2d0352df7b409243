// The start program end to end: exit statuses, reports and the mode choice.
#include <gtest/gtest.h>

#include "common/version.h"

#include <filesystem>
#include <fstream>

#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc {
namespace {

using test::runProgram;

class ProgramTest : public ::testing::Test {
 protected:
  std::string dir = test::makeTempDir("vdc-program");
  std::string program = test::builtProgram("run-vesk-directory-connector");

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::ProcessResult run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), program);
    args.insert(args.end(), {"--log-file", dir + "/run.log"});
    return runProgram(args, env);
  }
  static bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }
};

// A slip in a mapped attribute's name would empty that field on every client:
// the run ends before the server hears of it. Names differing only in case are
// the same attribute.
TEST_F(ProgramTest, AMappedAttributeTheDirectoryLacksEndsTheRunBeforeTheServerIsCalled) {
  const auto slapd = test::SlapdFixture::start(
      "dn: cn=pc01,dc=example,dc=org\nobjectClass: computer\ncn: pc01\ndescription: Lab\n", {.tls = false});
  struct Case {
    const char* mapping;
    const char* failure;  // empty: the run finishes
  };
  const std::vector<Case> cases = {
      {"{client: {id: cn, description: descripton}}",
       "ValueError: The directory's schema has no attribute 'descripton' (mapping -> client -> description), so a "
       "run would empty that field on every client; did you mean 'description'?\n"},
      {"{client: {id: cnn}}",
       "ValueError: The directory's schema has no attribute 'cnn' (mapping -> client -> id), so no computer could "
       "have a client id; did you mean 'cn'?\n"},
      {"{client: {id: cn}, depot: {address_attribute: ipHostNumbr}}",
       "ValueError: The directory's schema has no attribute 'ipHostNumbr' (mapping -> depot -> address_attribute), "
       "so a run would empty that field on every client; did you mean 'iphostnumber'?\n"},
      {"{client: {id: CN, description: DESCRIPTION, notes: dn}}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mapping);
    test::SimulatorFixture sim({.https = false, .initialState = R"({"groups": [{"id": "root"}]})"});
    const std::string config = write(
        "mapping.yml", "directory:\n  address: " + slapd->url + "\n  user: " + slapd->userDn + "\n  password: " +
                           slapd->userPassword + "\n  search_base: " + slapd->base +
                           "\n  search_query_computers: (objectClass=computer)\n"
                           "  connection_options: {start_tls: false}\n"
                           "behaviour: {root_dir_in_vesk: root, write_changes_to_vesk: true}\n"
                           "vesk:\n  address: " + sim.baseUrl() + "\n  username: " + sim.username() +
                           "\n  password: '" + sim.password() + "'\n  connection_options: {verify_certificate: true}\n"
                           "mapping: " + c.mapping + "\n");
    const auto r = run({"--config", config});
    if (*c.failure) {
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(endsWith(r.err, c.failure)) << r.err;
      EXPECT_EQ(sim.requests().asList().size(), 0u);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(sim.state().quotedText().find("'Lab'"), std::string::npos) << sim.state().quotedText();
    }
  }
}

TEST_F(ProgramTest, VersionAndHelpGoToStandardOutput) {
  auto r = runProgram({program, "--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, std::string(VERSION) + "\n");
  EXPECT_EQ(r.err, "");

  r = runProgram({program, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: run-vesk-directory-connector [-h] [--version]", 0), 0u);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("(default: /var/log/vesk/directory-connector.log)"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST_F(ProgramTest, CommandLineErrorsEndWithStatus2BeforeAnyFileIsRead) {
  // A file with tabs would be rewritten if it were read.
  const std::string config = write("tabs.yml", "a:\n\tb: 1\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string message;
  };
  const std::vector<Case> cases{
      {{}, {}, "the following arguments are required: --config"},
      {{"--config", config, "--log-level", "10"}, {}, "invalid choice: 10"},
      {{"--config", config, "--log-level", "x"}, {}, "invalid int value: 'x'"},
      {{"--config", config, "--check-directory", "--check-vesk"}, {}, "not allowed with argument"},
      {{"--config", config}, {"VDC_LOG_LEVEL_STDERR=loud"}, "invalid int value: 'loud'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = runProgram(args, c.env);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Usage: run-vesk-directory-connector ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("\nrun-vesk-directory-connector: error: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(read(config), "a:\n\tb: 1\n");
  }
}

TEST_F(ProgramTest, ConfigurationFailuresEndWithStatus1AndAReport) {
  write("empty.yml", "");
  const std::string base = "directory: {connection_options: {}}\nvesk: {}\nmapping: {client: {id: cn}}\n";
  write("no-root.yml", base + "behaviour: {}\n");
  write("no-vesk.yml", "directory: {connection_options: {}}\nbehaviour: {}\nmapping: {client: {id: cn}}\n");
  // The directory address is unusable: a failure naming it would mean a connection was tried.
  write("bad-brake.yml",
        "directory: {address: 'ldap://127.0.0.1:1', connection_options: {}}\nvesk: {}\n"
        "mapping: {client: {id: cn}}\nbehaviour: {root_dir_in_vesk: clients, max_absent_clients: 150%}\n");
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  // Before the file is read, the run does not know where its report and metrics would go, and says so.
  const std::string unwritten =
      "Not written: the run report and the metrics file, whose places the configuration file names; it could not "
      "be read.\n";
  const std::vector<Case> cases{
      {{"--config", dir + "/absent.yml"},
       "OSError: Cannot read the configuration file '" + dir + "/absent.yml': No such file or directory\n" +
           unwritten},
      {{"--config", dir + "/empty.yml"},
       "YAMLError: The configuration file '" + dir + "/empty.yml' is empty\n" + unwritten},
      {{"--config", dir + "/absent.yml", "--report-file", dir + "/report.json", "--metrics-file", dir + "/m.prom"},
       "OSError: Cannot read the configuration file '" + dir + "/absent.yml': No such file or directory\n"},
      {{"--config", dir + "/no-root.yml"}, "Exception: Invalid configuration for behaviour -> root_dir_in_vesk\n"},
      {{"--config", dir + "/no-root.yml", "--check-vesk"},
       "Exception: Invalid configuration for behaviour -> root_dir_in_vesk\n"},
      {{"--config", dir + "/no-root.yml", "--check-directory"},
       "Exception: Invalid configuration for behaviour -> root_dir_in_vesk\n"},
      // The vesk branch is read before the mode is chosen, deletion mode included.
      {{"--config", dir + "/no-vesk.yml", "--delete-clients", "pc1"}, "KeyError: 'vesk'\n"},
      {{"--config", dir + "/bad-brake.yml"},
       "ValueError: behaviour.max_absent_clients must be a whole number of clients (0 or more) or a percentage "
       "of the server's clients from \"0%\" to \"100%\", such as \"10%\"; got a percentage above 100\n"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(endsWith(r.err, c.tail)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Two files at one path: the failure is logged, and the report that would
  // overwrite the log is not written.
  write("good.yml", base + "behaviour: {root_dir_in_vesk: clients}\n");
  std::ofstream(dir + "/run.log") << "an earlier run's line\n";
  const auto clash = run({"--config", dir + "/good.yml", "--report-file", dir + "/run.log"});
  EXPECT_EQ(clash.status, 1) << clash.err;
  EXPECT_TRUE(endsWith(clash.err, "ValueError: The log file and the run report are both '" + dir +
                                      "/run.log': give each a file of its own\n"))
      << clash.err;
  EXPECT_EQ(read(dir + "/run.log").rfind("an earlier run's line\n", 0), 0u) << read(dir + "/run.log");
  // `--log-file ""` names no log file: the default's folder is not tried (nor its failure shown).
  const auto r = runProgram({program, "--config", dir + "/absent.yml", "--log-file", ""}, {});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err, "Run failed.\nOSError: Cannot read the configuration file '" + dir +
                       "/absent.yml': No such file or directory\nNot written: the log file, the run report and the "
                       "metrics file, whose places the configuration file names; it could not be read.\n");
}

// A bind name without a password is an unauthenticated bind, which some
// directories answer as anonymous with nothing found: refused before any
// connection, in every mode that opens one. An anonymous bind (no name) is
// left as configured.
TEST_F(ProgramTest, ABindWithoutPasswordIsRefusedBeforeConnecting) {
  const std::string emptyFile = write("empty-password", "");
  const std::string blankFile = write("blank-password", " \n");
  // Nothing listens there: a message about the address would mean that a connection was tried.
  const std::string address = "ldap://127.0.0.1:" + std::to_string(test::freeLocalPort());
  const std::string explanation =
      ". A bind as 'cn=reader,dc=example,dc=org' without a password is an unauthenticated bind, which some "
      "directories take as anonymous and answer with nothing found; it is refused, and no connection was opened. ";
  struct Case {
    std::string user;
    std::string password;  // the directory branch's password lines
    std::vector<std::string> mode;
    std::string report;  // empty: no refusal
  };
  const std::string reader = "cn=reader,dc=example,dc=org";
  const std::vector<Case> cases{
      {reader, "passwordFile: " + emptyFile, {},
       "ValueError: The directory password file '" + emptyFile + "' is empty" + explanation +
           "Write the password into the file.\n"},
      {reader, "passwordFile: " + blankFile, {"--check-directory"},
       "ValueError: The directory password file '" + blankFile + "' is empty" + explanation +
           "Write the password into the file.\n"},
      {reader, "password: ''", {"--delete-clients", "pc1"},
       "ValueError: The directory password 'directory -> password' is empty" + explanation +
           "Set 'directory -> password', or name a file that holds the password in 'directory -> passwordFile'.\n"},
      {reader, "", {},
       "ValueError: No directory password: neither 'directory -> password' nor 'directory -> passwordFile' is set" +
           explanation +
           "Set 'directory -> password', or name a file that holds the password in 'directory -> passwordFile'.\n"},
      {"", "password: ''", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.password);
    const std::string config =
        write("config.yml", "directory:\n  address: " + address + "\n  user: '" + c.user + "'\n  " + c.password +
                                "\n  search_base: dc=example,dc=org\n  search_query_computers: (objectClass=computer)\n"
                                "  connection_options: {start_tls: false}\n"
                                "vesk: {address: 'http://127.0.0.1:1', username: u, password: p, "
                                "connection_options: {}}\nbehaviour: {root_dir_in_vesk: clients}\n"
                                "mapping: {client: {id: cn}}\n");
    std::vector<std::string> args{"--config", config};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    if (c.report.empty()) {
      EXPECT_NE(r.err.find("Cannot connect to the directory at " + address), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(endsWith(r.err, c.report)) << r.err;
      EXPECT_EQ(r.err.find("Cannot connect"), std::string::npos) << r.err;
    }
  }
}

// Messages name source files relative to the project, never where it was built.
TEST_F(ProgramTest, MessagesShowNoBuildPaths) {
  const std::string config = write(
      "no-protocol.yml",
      "directory:\n  address: 127.0.0.1:1\n  user: u\n  password: p\n  search_base: dc=x\n"
      "  search_query_computers: (cn=*)\n  connection_options: {start_tls: false}\n"
      "behaviour: {root_dir_in_vesk: root}\nvesk: {}\nmapping: {client: {id: cn}}\n");
  // A log folder that does not exist brings the logging error with its traceback.
  const auto r =
      runProgram({program, "--config", config, "--check-directory", "--log-file", dir + "/missing/run.log"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("Traceback (most recent call last):"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("logger.cpp\", line "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("] Directory address misses protocol, adding 'ldap://'.   (connection.cpp:"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find(VDC_SOURCE_DIR), std::string::npos) << r.err;
}

TEST_F(ProgramTest, DeletionModeNeedsNoRootGroup) {
  const std::string config = write(
      "delete.yml",
      "directory:\n  address: ldap://127.0.0.1:1\n  user: cn=admin\n  password: pw\n  search_base: dc=x\n"
      "  connection_options: {start_tls: false}\nbehaviour: {}\nvesk: {}\nmapping: {client: {id: cn}}\n");
  const auto r = run({"--config", config, "--delete-clients", "pc1"});
  // Nothing listens on port 1, so the deletion fails, but not for want of a root group.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.find("root_dir_in_vesk"), std::string::npos) << r.err;
}

TEST_F(ProgramTest, ServerCheckFromTheFileWinsOverTheDirectoryCheckAndOpensNoDirectory) {
  test::SimulatorFixture sim({.https = false, .initialState = R"({"groups": [{"id": "root"}]})"});
  // The directory address is unusable: the run succeeds only if it is never opened.
  const std::string config = write(
      "check.yml",
      "check_vesk: true\n"
      "directory:\n  address: ldap://127.0.0.1:1\n  user: u\n  password: p\n  search_base: dc=x\n"
      "  connection_options: {}\n"
      "behaviour: {root_dir_in_vesk: root}\n"
      "vesk:\n  address: " + sim.baseUrl() + "\n  username: " + sim.username() + "\n  password: '" +
          sim.password() + "'\n  exit_on_error: true\n  connection_options: {verify_certificate: true}\n"
      "mapping: {client: {id: cn}}\n");
  const auto r = run({"--config", config, "--check-directory"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_GE(sim.requests().asList().size(), 1u);
}

TEST_F(ProgramTest, AnUnknownKeyIsWarnedAboutOnceAndTheRunGoesOn) {
  test::SimulatorFixture sim({.https = false, .initialState = R"({"groups": [{"id": "root"}]})"});
  const std::string config = write(
      "misspelt.yml",
      "check_vesk: true\n"
      "directory: {connection_options: {}}\n"
      "behaviour: {root_dir_in_vesk: root, write_change_to_vesk: true}\n"
      "vesk:\n  address: " + sim.baseUrl() + "\n  username: " + sim.username() + "\n  password: '" +
          sim.password() + "'\n  connection_options: {}\n"
      "mapping: {client: {id: cn}}\n");
  const auto r = run({"--config", config});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string warning = "Unknown key 'behaviour -> write_change_to_vesk' in the configuration file '" + config +
                              "' is ignored; did you mean 'write_changes_to_vesk'?   (unknown_keys.cpp:";
  const auto at = r.err.find(warning);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("[4] [", at), r.err.rfind('\n', at) + 1) << r.err;
  EXPECT_EQ(r.err.find("Unknown key", at + 1), std::string::npos) << r.err;
  EXPECT_GE(sim.requests().asList().size(), 1u);
}

TEST_F(ProgramTest, DirectoryCheckNeedsTheSearchQueryAndContactsNoServer) {
  test::SimulatorFixture sim;
  const std::string config = write(
      "dircheck.yml",
      "directory:\n  address: ldap://127.0.0.1:1\n  user: u\n  password: p\n  search_base: dc=x\n"
      "  connection_options: {}\n"
      "behaviour: {root_dir_in_vesk: root}\n"
      "vesk:\n  address: " + sim.baseUrl() + "\n  username: a\n  password: b\n"
      "mapping: {client: {id: cn}}\n");
  const auto r = run({"--config", config, "--check-directory"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(endsWith(r.err, "ValueError: Missing search configuration!\n")) << r.err;
  EXPECT_EQ(sim.requests().asList().size(), 0u);
}

TEST_F(ProgramTest, NullPageSizeMeansAPlainSearch) {
  // paged_search_limit given as null counts as false (no paged search): the
  // run gets as far as opening the directory, which is unreachable here.
  const std::string config = write(
      "null-page.yml",
      "directory:\n  address: ldap://127.0.0.1:1\n  user: u\n  password: p\n  search_base: dc=x\n"
      "  search_query_computers: (cn=*)\n  connection_options: {paged_search_limit: ~, start_tls: false}\n"
      "behaviour: {root_dir_in_vesk: root}\nvesk: {}\nmapping: {client: {id: cn}}\n");
  const auto r = run({"--config", config, "--check-directory"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("DirectoryError: Cannot connect to the directory"), std::string::npos) << r.err;
}

// At INFO, before anything is opened: the mode and what the run is pointed
// at. Nothing listens on port 1, so every mode fails right after it.
TEST_F(ProgramTest, TheStartLineSaysWhatTheRunIsPointedAt) {
  const std::string config = write(
      "start.yml",
      "directory:\n  address: ldap://127.0.0.1:1\n  user: u\n  password: p\n  search_base: dc=example,dc=org\n"
      "  search_query_computers: (objectClass=computer)\n  connection_options: {start_tls: false}\n"
      "behaviour: {root_dir_in_vesk: clients, write_changes_to_vesk: true}\n"
      "vesk:\n  address: http://admin:address-secret@127.0.0.1:1/\n  username: a\n  password: b\n"
      "  connection_options: {}\nmapping: {client: {id: cn}}\n");
  const std::string bare = write(
      "bare.yml", "directory: {connection_options: {}}\nbehaviour: {}\nvesk: {}\nmapping: {client: {id: cn}}\n");
  // A switch written as the text "false" is off.
  const std::string textSwitch = write(
      "text-switch.yml", "directory: {connection_options: {}}\nbehaviour: {write_changes_to_vesk: 'false'}\n"
                         "vesk: {}\nmapping: {client: {id: cn}}\n");
  const std::string pointedAt = ": directory 'ldap://127.0.0.1:1', search base 'dc=example,dc=org', filter "
                                "'(objectClass=computer)', vesk server 'http://127.0.0.1:1/rpc', root group 'clients', "
                                "writing on, dry run ";
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases{
      {{"--config", config}, "Starting the synchronisation run" + pointedAt + "off."},
      {{"--config", config, "--dry-run"}, "Starting the synchronisation run" + pointedAt + "on."},
      {{"--config", config, "--check-directory"}, "Starting the directory check" + pointedAt + "off."},
      {{"--config", config, "--check-vesk"}, "Starting the server check" + pointedAt + "off."},
      {{"--config", config, "--delete-clients", "pc1"}, "Starting the deletion of clients" + pointedAt + "off."},
      {{"--config", bare},
       "Starting the synchronisation run: directory None, search base None, filter None, vesk server None, "
       "root group None, writing off, dry run off."},
      {{"--config", textSwitch},
       "Starting the synchronisation run: directory None, search base None, filter None, vesk server None, "
       "root group None, writing off, dry run off."},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-l", "6"});
    const auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    const auto at = r.err.find("] " + c.line + "   (run_connector.cpp:");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("[6] [", at), r.err.rfind('\n', at) + 1) << r.err;
    EXPECT_EQ(r.err.find("address-secret"), std::string::npos) << r.err;
  }
}

TEST_F(ProgramTest, RootGroupIsLoggedAndAnEmptyDeletionListSelectsNoDeletion) {
  const std::string config = write(
      "empty-delete.yml",
      "delete_clients: []\ndirectory: {connection_options: {}}\nbehaviour: {}\nvesk: {}\n"
      "mapping: {client: {id: cn}}\n");
  auto r = run({"--config", config, "-l", "7"});
  EXPECT_EQ(r.status, 1);
  const auto at = r.err.find("] root group: None   (run_connector.cpp:");
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.rfind("[7] [", at), r.err.rfind('\n', at) + 1) << r.err;
  EXPECT_TRUE(endsWith(r.err, "Exception: Invalid configuration for behaviour -> root_dir_in_vesk\n")) << r.err;

  const std::string named = write(
      "named-root.yml",
      "directory: {connection_options: {}}\nbehaviour: {root_dir_in_vesk: clients}\nvesk: {}\n"
      "mapping: {client: {id: cn}}\n");
  r = run({"--config", named, "-l", "7"});
  EXPECT_NE(r.err.find("] root group: clients   (run_connector.cpp:"), std::string::npos) << r.err;
  // Below DEBUG the message does not show.
  r = run({"--config", named});
  EXPECT_EQ(r.err.find("root group:"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vdc

namespace vdc {
namespace {

// First-run slips that YAML or a quoted switch turn into something else than
// meant: each gets a WARNING that names the key and the fix, before the run
// goes on (here into a server check that fails, as nothing listens).
TEST_F(ProgramTest, FirstRunSlipsAreWarnedAboutNamingTheKeyAndTheFix) {
  const auto config = [](const std::string& user, const std::string& password, const std::string& behaviour) {
    return "directory: {address: 'ldap://127.0.0.1:1', user: " + user + ", password: " + password +
           ", connection_options: {}}\n"
           "vesk: {address: 'http://127.0.0.1:1', username: u, password: p, connection_options: {}}\n"
           "mapping: {client: {id: cn}}\nbehaviour: {" + behaviour + "}\n";
  };
  struct Case {
    const char* name;
    std::string file;
    std::string warning;  // in standard error
    std::string absent;   // never in standard error
  };
  const std::vector<Case> cases{
      {"a number where a text is taken", config("reader", "pw", "root_dir_in_vesk: 0123"),
       "The setting 'behaviour -> root_dir_in_vesk' is written 0123, which YAML reads as the number 83 (line 4); "
       "quote it to keep it as written: root_dir_in_vesk: '0123'",
       ""},
      {"an escape in double quotes", config(R"("EXAMPLE\vesk-reader")", "pw", "root_dir_in_vesk: clients"),
       R"(The setting 'directory -> user' is written "EXAMPLE\vesk-reader" (line 1): in double quotes a backslash )"
       R"(starts an escape, so YAML reads it with a control character, as 'EXAMPLE\x0besk-reader'; write it in )"
       R"(single quotes: user: 'EXAMPLE\vesk-reader')",
       ""},
      {"a password is never shown", config("reader", R"("Se\tcret")", "root_dir_in_vesk: clients"),
       "The setting 'directory -> password' (line 1) is not read as written: in double quotes a backslash starts "
       "an escape, and YAML made a control character of it; write it in single quotes.",
       "Se\\tcret"},
      {"a switch that says neither", config("reader", "pw", "root_dir_in_vesk: clients, write_changes_to_vesk: nein"),
       "The setting 'behaviour -> write_changes_to_vesk' is the text 'nein', which is neither a word for false "
       "(false, no, off, n, 0, none, null) nor one for true (true, yes, on, y, 1); it is taken as true.",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = run({"--config", write("slip.yml", c.file)});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    if (!c.absent.empty()) {
      EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
    }
  }
}

// A misspelt branch is named, with the branch meant, before the failure about
// the one that is missing.
TEST_F(ProgramTest, AMisspeltBranchGetsTheDidYouMeanBeforeTheFailure) {
  const std::string path = write("misspelt.yml",
                                 "directory: {connection_options: {}}\nvesk: {}\nmapping: {client: {id: cn}}\n"
                                 "behavior: {root_dir_in_vesk: clients}\n");
  const auto r = run({"--config", path});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto hint = r.err.find("Unknown key 'behavior' in the configuration file '" + path +
                               "' is ignored; did you mean 'behaviour'?");
  const auto failure = r.err.find("KeyError: 'behaviour' is missing in the configuration file");
  ASSERT_NE(hint, std::string::npos) << r.err;
  ASSERT_NE(failure, std::string::npos) << r.err;
  EXPECT_LT(hint, failure);
}

}  // namespace
}  // namespace vdc
