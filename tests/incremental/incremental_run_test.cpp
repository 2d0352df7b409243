// Incremental runs of the program against a slapd of their own (entryCSN,
// entryUUID) and the server simulator: what a read of the changes sees, when
// everything is read again, and what becomes of the state file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "common/text.h"
#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc::test {
namespace {

// The tests count on these five computers, four below A and one below B: "0 of 5", five entries in
// a full read and the count in the state file all change when a computer is added here. Only pc1
// and pc2 start with a description.
constexpr char kDirectory[] = R"(dn: ou=Site,dc=example,dc=org
objectClass: organizationalUnit
ou: Site

dn: ou=A,ou=Site,dc=example,dc=org
objectClass: organizationalUnit
ou: A

dn: ou=B,ou=Site,dc=example,dc=org
objectClass: organizationalUnit
ou: B

dn: cn=pc1,ou=A,ou=Site,dc=example,dc=org
objectClass: computer
cn: pc1
description: one

dn: cn=pc2,ou=A,ou=Site,dc=example,dc=org
objectClass: computer
cn: pc2
description: two

dn: cn=pc3,ou=A,ou=Site,dc=example,dc=org
objectClass: computer
cn: pc3

dn: cn=pc4,ou=A,ou=Site,dc=example,dc=org
objectClass: computer
cn: pc4

dn: cn=pc5,ou=B,ou=Site,dc=example,dc=org
objectClass: computer
cn: pc5
)";

// The one group the server starts with is the one that root_dir_in_vesk names in the behaviour
// settings below.
const char* const kRootState = R"({"groups": [{"id": "clients"}]})";
const std::string kUnitA = "ou=A,ou=Site,dc=example,dc=org";
const std::string kUnitB = "ou=B,ou=Site,dc=example,dc=org";

// A file that cannot be opened gives an empty text, not an error. Binary mode keeps the bytes as
// they are, so that two readings of the state file can be compared exactly.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the tests vary; a test names just the fields that differ from these defaults. configFile()
// pastes the texts into the YAML unescaped, so mapping and behaviour must be valid YAML values on
// one line, and the filter must hold no single quote.
struct Settings {
  bool incremental = true;
  std::string filter = "(objectClass=computer)";
  std::string mapping = "{client: {id: cn, description: description}}";
  // Hours, kept as text so that a test can write a fraction such as 0.0002 exactly as it is to
  // stand in the YAML.
  std::string fullReadEvery = "24";
  /// YAML for directory -> search_base; empty: the suffix.
  std::string searchBase = "";
  std::string behaviour = "{root_dir_in_vesk: clients, write_changes_to_vesk: true, update_existing_clients: true, "
                          "prefer_location_from_directory: true, send_only_changes: true}";
};

// A school: computers below cn=computers, rooms as groups that list them.
constexpr char kSchool[] = R"(dn: ou=School1,dc=example,dc=org
objectClass: organizationalUnit
objectClass: ucsschoolOrganizationalUnit
ou: School1

dn: cn=computers,ou=School1,dc=example,dc=org
objectClass: organizationalRole
cn: computers

dn: cn=pc01,cn=computers,ou=School1,dc=example,dc=org
objectClass: computer
cn: pc01

dn: cn=pc03,cn=computers,ou=School1,dc=example,dc=org
objectClass: computer
cn: pc03

dn: cn=groups,ou=School1,dc=example,dc=org
objectClass: organizationalRole
cn: groups

dn: cn=raeume,cn=groups,ou=School1,dc=example,dc=org
objectClass: organizationalRole
cn: raeume

dn: cn=School1-Office,cn=raeume,cn=groups,ou=School1,dc=example,dc=org
objectClass: univentionGroup
cn: School1-Office
uniqueMember: cn=pc01,cn=computers,ou=School1,dc=example,dc=org

dn: cn=School1-Lab,cn=raeume,cn=groups,ou=School1,dc=example,dc=org
objectClass: univentionGroup
cn: School1-Lab
uniqueMember: cn=pc03,cn=computers,ou=School1,dc=example,dc=org
)";

// googletest builds a new object for each test, so every test has its own slapd, simulator and
// folder and starts without a state file. The LDIF is a template argument, which is why it has to
// be a constexpr array at namespace scope and not a string literal.
template <const char* Ldif>
struct RunFixture : ::testing::Test {
  std::unique_ptr<SlapdFixture> slapd = SlapdFixture::start(Ldif, {.tls = false});
  SimulatorFixture sim{{.initialState = kRootState}};
  std::string dir = makeTempDir("vdc-incremental");
  std::string stateFile = dir + "/state.json";
  std::string reportFile = dir + "/report.json";

  // Writes the settings as YAML and returns the path. The state and report files have the same
  // paths whatever the settings, so a run under changed settings meets the state that the run
  // before it left.
  std::string configFile(const Settings& s, const std::string& name = "connector.yml") const {
    // The limit of 2 for paged searches is below the five computers of kDirectory, so that a full
    // read of them does not fit into one page.
    std::string yaml = "log_file: ''\nstate_file: " + stateFile + "\nreport_file: " + reportFile +
                       "\ndirectory:\n  address: " + slapd->url + "\n  user: " + slapd->userDn +
                       "\n  password: " + slapd->userPassword +
                       "\n  search_base: " + (s.searchBase.empty() ? slapd->base : s.searchBase) +
                       "\n  search_query_computers: '" + s.filter +
                       "'\n  connection_options: {start_tls: false, paged_search_limit: 2}\n";
    // The indentation puts these two keys under "directory", so they must be added before the next
    // top-level key. Without incremental neither key is written at all.
    if (s.incremental) yaml += "  incremental: true\n  full_read_every: " + s.fullReadEvery + "\n";
    yaml += "behaviour: " + s.behaviour + "\n";
    yaml += "mapping: " + s.mapping + "\n";
    yaml += "vesk:\n  address: " + sim.baseUrl() + "\n  username: " + sim.username() + "\n  password: '" +
            sim.password() + "'\n  connection_options: {verify_certificate: false}\n";
    const std::string file = dir + "/" + name;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // program is started with the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << yaml;
    return file;
  }

  // Runs the program to its end and expects status 0, so a test that calls this needs no check of
  // its own. The log goes to stderr at level 6, which lets the tests search result.err for
  // messages of levels 4 and 5.
  ProcessResult run(const Settings& s = {}, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv{builtProgram("run-vesk-directory-connector"), "--config", configFile(s),
                                  "--log-level-stderr", "6"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ProcessResult result = runProgram(argv);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }

  // Parses the file afresh at each call, so the answer is about the latest run; readKind() and
  // entriesRead() have to be asked before the next run() replaces the report.
  Value report() const { return parseJson(readFile(reportFile)); }
  std::string readKind() const { return report()["directory"]["read"].plainText(); }
  // Counts the entries that this run read, not those known in total: a delta without changes gives
  // 0 although the state holds five.
  long entriesRead() const { return report()["directory"]["entries"].asInt(); }

  // The server's assignments as "client -> group", sorted.
  std::vector<std::string> assignments() const {
    std::vector<std::string> out;
    // The loop holds references into the state, so it is kept in a local; a temporary inside the
    // range expression could be gone before the first pass.
    const Value state = sim.state();
    for (const Value& r : state["objectToGroups"].asList())
      out.push_back(r["objectId"].plainText() + " -> " + r["groupId"].plainText());
    // Sorted so that the lists of two runs can be compared with ==, whatever order the server
    // returns.
    std::sort(out.begin(), out.end());
    return out;
  }
  // The server's hosts with their descriptions, sorted.
  std::vector<std::string> hosts() const {
    std::vector<std::string> out;
    const Value state = sim.state();
    for (const Value& h : state["hosts"].asList())
      out.push_back(h["id"].plainText() + " " + h["description"].plainText());
    std::sort(out.begin(), out.end());
    return out;
  }
};

using IncrementalRunTest = RunFixture<kDirectory>;
using SchoolIncrementalTest = RunFixture<kSchool>;

// The vesk level of the first log line that holds the text; '?' when none does.
char levelOf(const std::string& log, const std::string& text) {
  // The level is taken from index 1, so it must be a single digit after exactly one leading
  // character. The size check keeps that index within the line.
  for (const std::string& line : text::split(log, '\n'))
    if (line.find(text) != std::string::npos && line.size() > 1) return line[1];
  // No level is written as '?', so a missing message fails the comparison with '4' or '5'.
  return '?';
}

// Compares whole items, so "pc3.example.org -> a" is not found in an assignment to a group whose
// name merely begins with a.
bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

TEST_F(IncrementalRunTest, AReadOfTheChangesSeesAnAddedAChangedAMovedAndARenamedComputerAndNothingElse) {
  const ProcessResult first = run();
  EXPECT_EQ(readKind(), "full");
  EXPECT_EQ(entriesRead(), 5);
  EXPECT_NE(first.err.find("there is no state file"), std::string::npos) << first.err;
  EXPECT_EQ(levelOf(first.err, "Reading every directory entry"), '5') << "a first run is no reason to warn";

  const ProcessResult unchanged = run();
  EXPECT_EQ(readKind(), "delta");
  EXPECT_EQ(entriesRead(), 0);
  EXPECT_NE(unchanged.err.find("changed since the last run: 0 of 5"), std::string::npos) << unchanged.err;
  // Taken while the server still has the outcome of the unchanged directory, so that the same
  // changes can be applied a second time from here by a full run.
  const Value before = sim.state();

  // Four records, parted by blank lines; the one without a changetype adds its entry. pc3 keeps
  // its name and gets a new parent, while pc4 keeps its parent and gets a new name. pc1 and pc5
  // stay untouched, which makes four entries for the delta.
  slapd->modify("dn: cn=pc6," + kUnitA + "\nobjectClass: computer\ncn: pc6\n\n"
                "dn: cn=pc2," + kUnitA + "\nchangetype: modify\nreplace: description\ndescription: second\n\n"
                "dn: cn=pc3," + kUnitA + "\nchangetype: modrdn\nnewrdn: cn=pc3\ndeleteoldrdn: 1\nnewsuperior: " +
                kUnitB + "\n\n"
                "dn: cn=pc4," + kUnitA + "\nchangetype: modrdn\nnewrdn: cn=pc4new\ndeleteoldrdn: 1\n");
  const ProcessResult changes = run();
  EXPECT_EQ(readKind(), "delta");
  EXPECT_EQ(entriesRead(), 4) << changes.err;
  EXPECT_NE(changes.err.find("Renamed in the directory: 'cn=pc4new,ou=A,ou=Site,dc=example,dc=org'"),
            std::string::npos)
      << changes.err;
  // The outcome of the delta is copied here because setState() below overwrites it on the server.
  const std::vector<std::string> afterDelta = assignments();
  EXPECT_TRUE(contains(afterDelta, "pc6.example.org -> a"));
  EXPECT_TRUE(contains(afterDelta, "pc3.example.org -> b"));
  EXPECT_FALSE(contains(afterDelta, "pc3.example.org -> a"));
  EXPECT_TRUE(contains(afterDelta, "pc4new.example.org -> a"));
  EXPECT_FALSE(contains(afterDelta, "pc4.example.org -> a")) << "the old name keeps its assignment";
  EXPECT_TRUE(contains(hosts(), "pc2.example.org second"));
  const std::vector<std::string> hostsAfterDelta = hosts();

  // A full run over the same start ends in the same state.
  sim.setState(before);
  // Without incremental everything is read, and the result must equal that of the delta. A
  // difference would mean that the delta missed or invented a change.
  run({.incremental = false});
  EXPECT_EQ(assignments(), afterDelta);
  EXPECT_EQ(hosts(), hostsAfterDelta);
}

TEST_F(IncrementalRunTest, ADeletedComputerIsCleanedUpByTheNextFullReadNotByADelta) {
  run();
  // A deleted entry has no entryCSN left that a search for newer entries could match, so the delta
  // cannot notice it and the assignment to b has to stay for now.
  slapd->modify("dn: cn=pc5," + kUnitB + "\nchangetype: delete\n");
  const ProcessResult delta = run();
  EXPECT_EQ(readKind(), "delta");
  EXPECT_TRUE(contains(assignments(), "pc5.example.org -> b"));
  EXPECT_NE(delta.err.find("clients that left the directory are cleaned up by the next full read"), std::string::npos)
      << delta.err;

  // The hours of a full read have passed.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // 0.0002 hours are 0.72 seconds, less than the 1.1 seconds slept, so the full read is due. The
  // log must give the age of the last full read as the cause, not the changed setting.
  const ProcessResult full = run({.fullReadEvery = "0.0002"});
  EXPECT_EQ(readKind(), "full");
  EXPECT_NE(full.err.find("the last full read was"), std::string::npos) << full.err;
  EXPECT_FALSE(contains(assignments(), "pc5.example.org -> b"));
  // The clean-up may take only the client that left; the others keep their assignments.
  EXPECT_TRUE(contains(assignments(), "pc4.example.org -> a"));
}

TEST_F(IncrementalRunTest, AChangedFilterOrMappingForcesAFullRead) {
  // Each case differs from the defaults in one setting. The new filter still matches all five
  // computers, so a full read can come only from the setting itself and not from a different
  // result.
  const Settings changed[] = {
      {.filter = "(&(objectClass=computer)(cn=pc*))"},
      {.mapping = "{client: {id: cn, description: description, notes: cn}}"},
  };
  for (const Settings& s : changed) {
    // Writes a state under the default settings first. In the second pass it replaces the state
    // that the first case left behind.
    run();
    const ProcessResult other = run(s);
    EXPECT_EQ(readKind(), "full") << s.filter << " " << s.mapping;
    EXPECT_NE(other.err.find("was written under other settings"), std::string::npos) << other.err;
    EXPECT_EQ(levelOf(other.err, "Reading every directory entry"), '4') << other.err;
  }
}

TEST_F(IncrementalRunTest, AnUnusableStateFileForcesAFullReadWithAWarningAndLosesNothing) {
  run();
  // The damaged texts are made from a state the program wrote itself. The replacements depend on
  // its exact spacing, such as "count": 5; if that changed, the text would stay good, the run
  // would read a delta and the case would fail.
  const std::string good = readFile(stateFile);
  const std::vector<std::string> assigned = assignments();
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"damaged", text::replaceAll(good, "\"entries\": [", "\"entries\": {")},
      {"empty", ""},
      {"foreign", R"({"program": "another program", "version": 1})"},
      {"another version", text::replaceAll(good, "\"version\": 1", "\"version\": 99")},
      {"miscounted", text::replaceAll(good, "\"count\": 5", "\"count\": 4")},
  };
  for (const Case& c : cases) {
    std::ofstream(stateFile, std::ios::binary | std::ios::trunc) << c.text;
    const ProcessResult result = run();
    EXPECT_EQ(readKind(), "full") << c.name;
    EXPECT_EQ(entriesRead(), 5) << c.name;
    EXPECT_NE(result.err.find("is not usable"), std::string::npos) << c.name << result.err;
    EXPECT_EQ(levelOf(result.err, "Reading every directory entry"), '4') << c.name;
    // The clients must keep their groups, so a lost state may cost a full read but no assignment.
    EXPECT_EQ(assignments(), assigned) << c.name;
    // The full read wrote a good state again: the next run reads the changes.
    run();
    EXPECT_EQ(readKind(), "delta") << c.name;
  }
}

TEST_F(IncrementalRunTest, ADryRunNeverWritesTheState) {
  // The first dry run finds no state and must not create one; the second, below, finds one and
  // must not alter it.
  run({}, {"--dry-run"});
  struct stat info {};
  EXPECT_NE(::stat(stateFile.c_str(), &info), 0) << "a dry run wrote the state";
  run();
  const std::string written = readFile(stateFile);
  slapd->modify("dn: cn=pc7," + kUnitA + "\nobjectClass: computer\ncn: pc7\n");
  run({}, {"--dry-run"});
  // The run before this was a full one, so "delta" also shows that a dry run writes its own
  // report.
  EXPECT_EQ(readKind(), "delta");
  EXPECT_EQ(entriesRead(), 1);
  // The mark has not moved, so the next real run still has pc7 among its changes.
  EXPECT_EQ(readFile(stateFile), written);
}

// Both configurations use the same state file path, so each run replaces the other's state. Taking
// turns therefore costs a full read every time, and only the second run of a in a row reads the
// changes.
TEST_F(IncrementalRunTest, TwoConfigurationsNeverShareAState) {
  const Settings a{};
  const Settings b{.filter = "(&(objectClass=computer)(!(cn=pc1)))"};
  run(a);
  const ProcessResult second = run(b);
  EXPECT_EQ(readKind(), "full");
  EXPECT_NE(second.err.find("the state file of another configuration"), std::string::npos) << second.err;
  run(a);
  EXPECT_EQ(readKind(), "full");
  run(a);
  EXPECT_EQ(readKind(), "delta");
}

TEST_F(IncrementalRunTest, SeveralSearchBasesAreReadForTheirChanges) {
  // A YAML list with each DN in quotes, since a DN contains commas that would otherwise split it.
  // configFile() inserts the text without quotes of its own.
  const Settings bases{.searchBase = "['" + kUnitA + "', '" + kUnitB + "']"};
  run(bases);
  EXPECT_EQ(readKind(), "full");
  EXPECT_EQ(entriesRead(), 5);
  // One change below each base: a read that covered only one of them would report 1 entry instead
  // of 2.
  slapd->modify("dn: cn=pc6," + kUnitA + "\nobjectClass: computer\ncn: pc6\n\n"
                "dn: cn=pc5," + kUnitB + "\nchangetype: modify\nreplace: description\ndescription: five\n");
  run(bases);
  EXPECT_EQ(readKind(), "delta");
  EXPECT_EQ(entriesRead(), 2);
  EXPECT_TRUE(contains(assignments(), "pc6.example.org -> a"));
  EXPECT_TRUE(contains(hosts(), "pc5.example.org five"));
}

TEST_F(IncrementalRunTest, ARenamedUnitCarriesItsComputersAndForcesAFullRead) {
  run();
  // The rename changes the entry of the unit but not the entryCSN of pc5, whose DN nevertheless
  // becomes another. A search for changed computers alone would leave pc5 in group b.
  slapd->modify("dn: " + kUnitB + "\nchangetype: modrdn\nnewrdn: ou=C\ndeleteoldrdn: 1\n");
  const ProcessResult result = run();
  EXPECT_EQ(readKind(), "full");
  EXPECT_NE(result.err.find("changed since the last run"), std::string::npos) << result.err;
  EXPECT_TRUE(contains(assignments(), "pc5.example.org -> c"));
  EXPECT_FALSE(contains(assignments(), "pc5.example.org -> b"));
  // The full read's mark covers the unit's change: the next run reads the changes again.
  run();
  EXPECT_EQ(readKind(), "delta");
}

}  // namespace
}  // namespace vdc::test

namespace vdc::test {
namespace {

TEST_F(SchoolIncrementalTest, AChangedRoomMeansAFullReadAndANewComputerADelta) {
  const Settings school{.behaviour = "{root_dir_in_vesk: clients, write_changes_to_vesk: true, "
                                     "group_handling: ucsatschool, update_existing_clients: true}"};
  run(school);
  EXPECT_EQ(readKind(), "full");
  // Finds the first assignment whose text starts with the client and " -> ", and cuts off the name
  // and those four characters: "pc01.example.org -> x" gives "x". A client without an assignment
  // gives an empty text.
  const auto groupOf = [&](const std::string& client) {
    for (const std::string& a : assignments())
      if (a.rfind(client + " -> ", 0) == 0) return a.substr(client.size() + 4);
    return std::string();
  };
  const std::string office = groupOf("pc01.example.org");
  // Stops the test here, because an empty office would let the comparisons below pass for clients
  // that have no group.
  ASSERT_FALSE(office.empty());
  EXPECT_NE(groupOf("pc03.example.org"), office);

  // pc03 moves to the office: only the room groups change, not the computer.
  const std::string rooms = "cn=raeume,cn=groups,ou=School1,dc=example,dc=org";
  const std::string pc03 = "cn=pc03,cn=computers,ou=School1,dc=example,dc=org";
  slapd->modify("dn: cn=School1-Office," + rooms + "\nchangetype: modify\nadd: uniqueMember\nuniqueMember: " + pc03 +
                "\n\ndn: cn=School1-Lab," + rooms + "\nchangetype: modify\ndelete: uniqueMember\nuniqueMember: " + pc03 +
                "\n");
  // The entry of pc03 has not changed, so a search for changed computers would find nothing; the
  // run has to notice the room groups and read everything.
  const ProcessResult moved = run(school);
  EXPECT_EQ(readKind(), "full") << moved.err;
  EXPECT_EQ(groupOf("pc03.example.org"), office);

  slapd->modify("dn: cn=pc04,cn=computers,ou=School1,dc=example,dc=org\nobjectClass: computer\ncn: pc04\n");
  const ProcessResult added = run(school);
  EXPECT_EQ(readKind(), "delta") << report()["directory"]["read_reason"].plainText() << added.err;
  EXPECT_EQ(entriesRead(), 1);
  // Passes when pc04 has a group, or when it has none but is a host whose description reads
  // "None". pc04 is listed in no room.
  EXPECT_FALSE(groupOf("pc04.example.org").empty() && !contains(hosts(), "pc04.example.org None"));
}

}  // namespace
}  // namespace vdc::test
