// The example configuration as it ships, run as operators run it: against a
// throwaway slapd whose computers move, units that get renamed or deleted,
// and the server simulator. After every run the server must equal a first
// run over an empty server (collision suffixes set aside), and a run over the
// unchanged directory must send only its reads.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "common/text.h"
#include "sim_requests.h"
#include "support/background_program.h"
#include "support/mirror.h"
#include "support/paths.h"
#include "support/server_tools.h"
#include "support/shared_fixture.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc::test {
namespace {

using Lines = std::vector<std::string>;
using Edits = std::vector<std::pair<std::string, std::string>>;

// Initial state of a server that has seen no run: the root group alone, with no hosts and no
// assignments. The server under test and the comparison server in drift() both start from it, so a
// difference between them comes from the runs and not from the seed.
const char* const kRootOnly = R"({"groups": [{"id": "clients"}]})";

// Stays empty until directory() fills it, so slapd is not started while the program is still
// initialising its globals.
std::unique_ptr<SlapdFixture>& sharedDirectory = newSharedFixture<SlapdFixture>();

// Starts slapd on the first call and hands out the same instance afterwards. The tests therefore
// share one tree, and what one test adds is still there for the next; they keep apart because each
// run searches below the test's own unit.
SlapdFixture& directory() {
  if (!sharedDirectory) sharedDirectory = SlapdFixture::start("");
  return *sharedDirectory;
}

// The blank line at the end closes the LDIF record, so results can be joined with + into one
// modify() call. Order matters in such a chain: a parent unit has to come before the entries below
// it.
std::string ouLdif(const std::string& name, const std::string& parent) {
  return "dn: ou=" + name + "," + parent + "\nobjectClass: organizationalUnit\nou: " + name + "\n\n";
}

// Writes no attribute beyond the class and the cn. With the shipped mapping the client id comes
// from the cn, so "mv1" here is looked up as "mv1.example.org" on the server. The record ends in
// two newlines, which the duplicate-id test relies on to slip in another attribute.
std::string pcLdif(const std::string& cn, const std::string& parent) {
  return "dn: cn=" + cn + "," + parent + "\nobjectClass: computer\ncn: " + cn + "\n\n";
}

// A modrdn with a new superior takes the whole subtree along, so moving a unit moves its rooms and
// computers too. Leaving newRdn empty keeps the name; giving the same parent twice with a new
// name, as for "Building A" to "Building B", is a plain rename. deleteoldrdn removes the old
// name's value from the entry.
std::string moveLdif(const std::string& rdn, const std::string& from, const std::string& to,
                     const std::string& newRdn = "") {
  return "dn: " + rdn + "," + from + "\nchangetype: modrdn\nnewrdn: " + (newRdn.empty() ? rdn : newRdn) +
         "\ndeleteoldrdn: 1\nnewsuperior: " + to + "\n\n";
}

// LDAP deletes leaf entries, so a unit can go after the computers in it have gone; callers put
// those records first.
std::string deleteLdif(const std::string& dn) { return "dn: " + dn + "\nchangetype: delete\n\n"; }

// Each test works below a unit of its own, the search base of its runs.
struct ShippedMirror : ::testing::Test {
  // Holds the password files, the configuration and the reports, and is kept for the whole test:
  // successive runs find the earlier report.json at the same path.
  std::string dir = makeTempDir("vdc-shipped");
  // DN of the test's unit, set in SetUp(). It is the search base given to config() and the parent
  // of what the test creates.
  std::string unit;
  std::unique_ptr<SimulatorFixture> sim;
  // Pairs of text to find in the shipped configuration and text to put in its place. They are
  // applied anew whenever config() is called, so an assignment takes effect from the next run and
  // stays in force, also for drift(), until it is replaced.
  Edits edits;

  // Prepares what config() needs: the unit, the simulator and the two password files. A derived
  // fixture has to call this before it adds entries or sets a server state.
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The unit carries the test's name, so the lower-cased name is the first part of the group
    // paths the tests expect. Renaming a test means changing those strings as well.
    unit = "ou=" + name + "," + directory().base;
    directory().modify(ouLdif(name, directory().base));
    writePrivateFile(dir + "/directory-password", directory().userPassword + "\n");
    // The simulator must exist before the next step, which asks it for its password.
    sim = std::make_unique<SimulatorFixture>(SimulatorFixture::Options{.initialState = kRootOnly});
    writePrivateFile(dir + "/vesk-password", sim->password() + "\n");
  }

  // Takes the server as a parameter so that the same edits and the same search base serve both the
  // test's simulator and the empty one in drift(); the two configurations then differ in their
  // target alone.
  std::string config(const SimulatorFixture& server) const {
    return shippedConfiguration(ShippedTargets::of(directory(), server, dir, unit), edits);
  }

  // Writes the configuration, then runs the built program to its end. The file is overwritten on
  // each call, so it reflects the current edits and the server passed in. The report's name is a
  // parameter so that a comparison run does not replace the report of the run under test.
  ProcessResult runOn(const SimulatorFixture& server, const std::vector<std::string>& extra = {},
                      const std::string& reportFile = "report.json") const {
    const std::string path = dir + "/config.yaml";
    // The stream is a temporary, closed and flushed at the end of this statement; the program
    // started below therefore reads a complete file.
    std::ofstream(path) << config(server);
    std::vector<std::string> argv = {builtProgram("run-vesk-directory-connector"), "--config", path,
                                     "--report-file", dir + "/" + reportFile};
    // Options of the single run follow the fixed ones, for example a raised limit that the
    // configuration itself does not contain.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProgram(argv);
  }

  // A run on the test's server; its requests are those of this run alone.
  ProcessResult run(const std::vector<std::string>& extra = {}) {
    sim->clearRequests();
    return runOn(*sim, extra);
  }

  // An ASSERT leaves the function it stands in, here this helper. The test is marked as failed,
  // but its next line still runs.
  void runWell() {
    const ProcessResult result = run();
    ASSERT_EQ(result.status, 0) << result.err;
  }

  // The difference to a first run over an empty server from today's directory.
  MirrorDifference drift() const {
    // A server without history: whatever a first run builds here is what the directory alone calls
    // for. No extra options are passed, so the comparison run works with the limits of the file
    // even when the run before it had them lifted.
    SimulatorFixture fresh({.initialState = kRootOnly});
    // A report name of its own keeps report.json, which report() reads, as the run under test left
    // it.
    const ProcessResult first = runOn(fresh, {}, "fresh-report.json");
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(first.status, 0) << first.err;
    return mirrorDifference(sim->state(), fresh.state(), "clients");
  }

  // Covers the last run() alone, because run() empties the request log first. An empty list after
  // an unchanged directory is how the tests show that the mirror has settled.
  Lines writes() const { return writesOf(sim->requestObjects()); }
  // Group paths of a client, counted from the root group: a group "old" whose parent is "clients"
  // gives "old". An empty list means that the client is in no group below the root; it does not
  // tell whether the client itself still exists.
  Lines paths(const std::string& client) const { return groupPathsOf(sim->state(), client, "clients"); }
  // The report is read from disk again at each call, so it belongs to the latest run(), failed
  // runs included.
  Value report() const { return parseJson(readFile(dir + "/report.json")); }
};

TEST_F(ShippedMirror, AMovedComputerKeepsOneGroupAfterOneRun) {
  // mv2 stays in A and mv3 is in B from the start, so both groups are in use before and after the
  // move. The test then isolates the change of one assignment from the creation or removal of a
  // group.
  directory().modify(ouLdif("A", unit) + ouLdif("B", unit) + pcLdif("mv1", "ou=A," + unit) +
                     pcLdif("mv2", "ou=A," + unit) + pcLdif("mv3", "ou=B," + unit));
  runWell();
  ASSERT_EQ(paths("mv1.example.org"), Lines{"amovedcomputerkeepsonegroupafteronerun/a"});

  directory().modify(moveLdif("cn=mv1", "ou=A," + unit, "ou=B," + unit));
  runWell();
  // The exact list matters: a run that added the new group without taking the old one away would
  // give two paths here.
  EXPECT_EQ(paths("mv1.example.org"), Lines{"amovedcomputerkeepsonegroupafteronerun/b"});
  EXPECT_TRUE(drift().none()) << drift().describe();
  runWell();
  EXPECT_EQ(writes(), Lines{});
}

TEST_F(ShippedMirror, AClientWithTwoStaleAssignmentsBelowTheRootKeepsOnlyItsGroup) {
  directory().modify(ouLdif("Lab", unit) + pcLdif("st1", "ou=Lab," + unit));
  runWell();
  // Left behind by earlier versions, or by hand.
  Value state = sim->state();
  // Together with its proper group the client now has three assignments below the root. Two stale
  // ones are used so that a run which corrects a single one and stops would be noticed.
  for (const char* stale : {"old-room", "older-room"}) {
    state.mutableMap().find("groups")->mutableList().push_back(
        Value::map({{"id", stale}, {"parentGroupId", "clients"}, {"type", "HostGroup"}}));
    state.mutableMap().find("objectToGroups")->mutableList().push_back(Value::map(
        {{"groupId", stale}, {"objectId", "st1.example.org"}, {"groupType", "HostGroup"}, {"type", "ObjectToGroup"}}));
  }
  // setState() is given the complete state, so the test changes a copy of what the server holds
  // and hands all of it back; a state with just the stale parts would lose the client and its Lab
  // group.
  sim->setState(state);
  runWell();
  EXPECT_EQ(paths("st1.example.org"), Lines{"aclientwithtwostaleassignmentsbelowtherootkeepsonlyitsgroup/lab"});
  // The comparison server has never held the two stale groups, so what they leave behind counts as
  // drift.
  EXPECT_TRUE(drift().none()) << drift().describe();
  runWell();
  EXPECT_EQ(writes(), Lines{});
}

TEST_F(ShippedMirror, ARenamedUnitAndADeletedSameNamedRoomSettleInOneRun) {
  // A building with floors and rooms, and three schools with a room "Raum 1" each.
  std::string ldif = ouLdif("Building A", unit);
  // Both floors have a room of the same name, "Room 101", so the names collide within the building
  // as well as between the schools.
  for (const std::string floor : {"Floor 1", "Floor 2"}) {
    const std::string floorDn = "ou=" + floor + ",ou=Building A," + unit;
    ldif += ouLdif(floor, "ou=Building A," + unit) + ouLdif("Room 101", floorDn);
    // substr(6) cuts off "Floor ", so "Floor 1" and "a" give the computer name "bld-1a". The names
    // have to differ across the building because the client id is made from them.
    for (const std::string pc : {"a", "b"}) ldif += pcLdif("bld-" + floor.substr(6) + pc, "ou=Room 101," + floorDn);
  }
  for (const std::string school : {"S1", "S2", "S3"}) {
    ldif += ouLdif(school, unit) + ouLdif("Raum 1", "ou=" + school + "," + unit);
    ldif += pcLdif("raum-" + school, "ou=Raum 1,ou=" + school + "," + unit);
  }
  // Enough computers elsewhere that one retired room stays within the 5% brake.
  ldif += ouLdif("Hall", unit);
  // The building has 4 computers, the schools 3 and the hall 20, together 27. Deleting one later
  // leaves 1 of 27 absent, about 3.7%; without the hall it would be 1 of 7, about 14%, and the
  // brake would stop the clean-up.
  for (int i = 0; i < 20; ++i) ldif += pcLdif("hall-" + std::to_string(i), "ou=Hall," + unit);
  directory().modify(ldif);
  runWell();
  ASSERT_TRUE(drift().none()) << drift().describe();

  // The rename carries the floors, the rooms and their four computers along in one step. The
  // computer in S1 is deleted before its room, as a unit with entries in it cannot be deleted.
  directory().modify(moveLdif("ou=Building A", unit, unit, "ou=Building B") +
                     deleteLdif("cn=raum-S1,ou=Raum 1,ou=S1," + unit) + deleteLdif("ou=Raum 1,ou=S1," + unit));
  runWell();
  // Taken after a single run, before the next one could repair anything: this is the proof that
  // one run is enough for both changes.
  const MirrorDifference afterChanges = drift();
  EXPECT_TRUE(afterChanges.none()) << afterChanges.describe();
  // The rooms of the other schools keep their groups; nothing is renumbered.
  runWell();
  EXPECT_EQ(writes(), Lines{});
  EXPECT_TRUE(drift().none()) << drift().describe();
}

TEST_F(ShippedMirror, AFirstRunIntoAServerWithOneUnrelatedClientPassesTheBrake) {
  // Seen against the server as it stands at the start, the unrelated client would be 1 of 1, or
  // 100% absent. With the 40 computers of the hall created first it is 1 of 41, about 2.4%.
  std::string ldif = ouLdif("Hall", unit);
  for (int i = 0; i < 40; ++i) ldif += pcLdif("hall" + std::to_string(i), "ou=Hall," + unit);
  directory().modify(ldif);
  sim->setState(std::string(R"({"hosts": [{"id": "unrelated.example.org"}],
      "groups": [{"id": "clients"}, {"id": "stale", "parentGroupId": "clients"}],
      "objectToGroups": [{"groupId": "stale", "objectId": "unrelated.example.org"}]})"));
  // 1 of the 41 clients the server then holds is absent: within 5%.
  const ProcessResult first = run();
  EXPECT_EQ(first.status, 0) << first.err;
  // The clean-up was let through: the assignment to "stale" is gone.
  EXPECT_EQ(paths("unrelated.example.org"), Lines{});
  EXPECT_TRUE(drift().none()) << drift().describe();
}

// Three absent clients of a server that will hold thirteen: more than 5%.
struct AbsentThree : ShippedMirror {
  void SetUp() override {
    // The base part comes first because it creates the unit and the simulator that the lines below
    // use.
    ShippedMirror::SetUp();
    std::string ldif = ouLdif("Room", unit);
    // Ten computers in the directory and three clients on the server that it does not have: 3 of
    // 13 is about 23%, well over the 5% limit.
    for (int i = 0; i < 10; ++i) ldif += pcLdif("room" + std::to_string(i), "ou=Room," + unit);
    directory().modify(ldif);
    // Replaces the whole initial state, so the root group "clients" has to be listed again.
    sim->setState(std::string(R"({"hosts": [{"id": "gone1.example.org"}, {"id": "gone2.example.org"},
        {"id": "gone3.example.org"}],
        "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
        "objectToGroups": [{"groupId": "old", "objectId": "gone1.example.org"},
                           {"groupId": "old", "objectId": "gone2.example.org"},
                           {"groupId": "old", "objectId": "gone3.example.org"}]})"));
  }
};

TEST_F(AbsentThree, TheBrakeNamesTheClientsAndTheCommandLineLetsItThroughOnce) {
  const ProcessResult braked = run();
  EXPECT_EQ(braked.status, 1) << braked.err;
  // 13 is the 10 clients from the directory plus the 3 absent ones, so the share is taken of the
  // server as it will be, not of the three it held at first.
  EXPECT_NE(braked.err.find("3 of 13 clients on the server are absent from the directory, more than "
                            "behaviour.max_absent_clients allows (5%)"),
            std::string::npos)
      << braked.err;
  // Cuts out the single line that starts here. The names are then looked for in that line alone,
  // so a mention elsewhere in the log cannot satisfy the check.
  const std::size_t named = braked.err.find("The clean-up would change '");
  ASSERT_NE(named, std::string::npos) << braked.err;
  const std::string names = braked.err.substr(named, braked.err.find('\n', named) - named);
  for (const char* client : {"'gone1.example.org'", "'gone2.example.org'", "'gone3.example.org'"})
    EXPECT_NE(names.find(client), std::string::npos) << names;
  EXPECT_NE(names.find(". To let it through for one run: --max-absent-clients 100%."), std::string::npos) << names;
  // The braked run has left the absent client's assignment in place.
  EXPECT_EQ(paths("gone1.example.org"), Lines{"old"});

  // The limit is lifted on the command line; the configuration file is written again with its 5%.
  const ProcessResult allowed = run({"--max-absent-clients", "100%"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(paths("gone1.example.org"), Lines{});
  EXPECT_TRUE(drift().none()) << drift().describe();
  // The report records the lifted limit, so a reader of it can tell that this clean-up ran under
  // another value than the file's.
  EXPECT_EQ(report()["overridden"].quotedText(),
            "[{'setting': 'behaviour.max_absent_clients', 'value': '100%'}]");
  // The file's setting is back in force on the next run.
  const ProcessResult next = run();
  // Passes under 5% because the run before has already taken the three absent clients out of their
  // group.
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_FALSE(report().contains("overridden"));
}

TEST_F(AbsentThree, AMisspeltSafetyKeyEndsTheRunBeforeAnyConnection) {
  // Each pair is the misspelt line as written into the file and the key that the message should
  // suggest.
  for (const auto& [written, meant] : Edits{{"  max_absent_client: \"5%\"\n", "max_absent_clients"},
                                            {"  max_entry_drops: \"20%\"\n", "max_entry_drop"}}) {
    SCOPED_TRACE(written);
    // Skips the two spaces of indentation and stops at the colon: from the first pair this gives
    // "max_absent_client".
    const std::string key = written.substr(2, written.find(':') - 2);
    // Rebuilds the shipped line from the right key and its shipped value, as the text to be
    // replaced has to match the file exactly, quotes and indentation included.
    edits = {{"  " + meant + ": \"" + (meant == "max_entry_drop" ? "20%" : "5%") + "\"\n", written}};
    const ProcessResult result = run();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("Unknown key 'behaviour -> " + key + "'"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("did you mean 'behaviour -> " + meant + "'?"), std::string::npos) << result.err;
    // run() cleared the log beforehand, so zero means that this run sent nothing at all, not even
    // a read.
    EXPECT_EQ(sim->requests().asList().size(), 0u);
  }
}

// Three of ten computers vanish, a drop of 30% against the 20% that max_entry_drop allows. The
// test raises the limit on absent clients throughout, so that the drop guard alone decides whether
// the clean-up happens.
TEST_F(ShippedMirror, ADirectoryThatLostAThirdOfItsComputersSkipsTheCleanUp) {
  std::string ldif = ouLdif("Wing", unit);
  for (int i = 0; i < 10; ++i) ldif += pcLdif("wing" + std::to_string(i), "ou=Wing," + unit);
  directory().modify(ldif);
  runWell();
  std::string gone;
  for (int i = 0; i < 3; ++i) gone += deleteLdif("cn=wing" + std::to_string(i) + ",ou=Wing," + unit);
  directory().modify(gone);
  // 3 absent of 10 is past the brake too: let that through, to see the guard.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second attempt matters: had the first one recorded its 7 entries as the new measure,
    // this run would compare 7 with 7, see no drop and remove the three clients.
    const ProcessResult dropped = run({"--max-absent-clients", "100%"});
    EXPECT_EQ(dropped.status, 1) << dropped.err;
    EXPECT_NE(dropped.err.find("The directory shows 7 entries, 30.0% fewer than the 10 that the last successful "
                               "run read"),
              std::string::npos)
        << dropped.err;
    EXPECT_NE(dropped.err.find("behaviour.max_entry_drop allows (20%); the clean-up is skipped"), std::string::npos);
    EXPECT_NE(dropped.err.find("--max-entry-drop 100%"), std::string::npos);
    // The group of a deleted computer is still there, so the clean-up was indeed skipped.
    EXPECT_EQ(paths("wing0.example.org"), Lines{"adirectorythatlostathirdofitscomputersskipsthecleanup/wing"});
    // A failed run carries the last success on, so the next run compares with it too.
    EXPECT_EQ(report()["last_success"]["directory_entries"], Value(10));
  }
  // Both limits have to be lifted: 3 absent of 10 exceeds the one, and 7 entries after 10 exceeds
  // the other.
  const ProcessResult allowed = run({"--max-absent-clients", "100%", "--max-entry-drop", "100%"});
  EXPECT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(paths("wing0.example.org"), Lines{});
  EXPECT_TRUE(drift().none()) << drift().describe();
}

TEST_F(ShippedMirror, AnIgnoredGroupBelowTheRootIsLeftAlone) {
  directory().modify(ouLdif("Desk", unit) + pcLdif("desk1", "ou=Desk," + unit));
  // Swaps the commented-out example for a live setting. The text to find repeats the shipped
  // comment word for word and has to change together with it.
  edits = {{"  # vesk_clients_to_ignore:\n  #   clients: [kiosk01.example.org]\n  #   groups: [loaners]\n",
            "  vesk_clients_to_ignore:\n    groups: [loaners, spare]\n"}};
  runWell();
  // Made by hand: a group of loaned computers, one of them also in the
  // directory, and an empty group kept for later.
  Value state = sim->state();
  Value& groups = *state.mutableMap().find("groups");
  for (const char* group : {"loaners", "spare"})
    groups.mutableList().push_back(Value::map({{"id", group}, {"parentGroupId", "clients"}, {"type", "HostGroup"}}));
  // This client has no entry in the directory, so without the ignore setting it would be an absent
  // client like those in the brake tests.
  state.mutableMap().find("hosts")->mutableList().push_back(
      Value::map({{"id", "handmade.example.org"}, {"type", "VeskClient"}}));
  for (const char* client : {"desk1.example.org", "handmade.example.org"})
    state.mutableMap().find("objectToGroups")->mutableList().push_back(Value::map(
        {{"groupId", "loaners"}, {"objectId", client}, {"groupType", "HostGroup"}, {"type", "ObjectToGroup"}}));
  sim->setState(state);

  runWell();
  // desk1 is managed and loaned at once: it keeps the group of its unit, and the hand-made
  // assignment stays beside it.
  EXPECT_EQ(paths("desk1.example.org"), (Lines{"anignoredgroupbelowtherootisleftalone/desk", "loaners"}));
  // One of the two clients on the server is missing from the directory, 50%, yet the run above had
  // to end with status 0. Members of an ignored group therefore must not count towards the 5%
  // limit.
  EXPECT_EQ(paths("handmade.example.org"), Lines{"loaners"});
  const Value after = sim->state();
  for (const char* group : {"loaners", "spare"}) {
    // "spare" has no members, so no client's paths could show that it survived; the list of groups
    // itself is searched.
    const List& held = after["groups"].asList();
    EXPECT_TRUE(std::any_of(held.begin(), held.end(), [&](const Value& g) { return g["id"] == Value(std::string(group)); }))
        << group;
  }
  runWell();
  EXPECT_EQ(writes(), Lines{});
}

TEST_F(ShippedMirror, TwoOverlappingSearchBasesReadEachComputerOnce) {
  // The inner base finds in1 and in2, the outer one finds those two again and out1: five hits for
  // three computers.
  directory().modify(ouLdif("Inner", unit) + pcLdif("in1", "ou=Inner," + unit) + pcLdif("in2", "ou=Inner," + unit) +
                     pcLdif("out1", unit));
  edits = {{"  search_base: '" + unit + "'\n", "  search_base: ['ou=Inner," + unit + "', '" + unit + "']\n"}};
  const ProcessResult result = run();
  ASSERT_EQ(result.status, 0) << result.err;
  const Lines methods = methodsOf(sim->requestObjects());
  // Three creations, not five. The count also covers the case in which a second creation of the
  // same client would pass unnoticed in the final state.
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "host_createVeskClient"), 3);
  EXPECT_NE(result.err.find("directory entries read 3"), std::string::npos) << result.err;
  runWell();
  EXPECT_EQ(writes(), Lines{});
}

TEST_F(ShippedMirror, AnExcludedUnitIsOutOfScopeNotAbsent) {
  // The first run knows no exclusion, so the clients and the group of the servers already exist
  // when the unit is taken out of scope.
  directory().modify(ouLdif("Kept", unit) + ouLdif("Servers", unit) + pcLdif("kept1", "ou=Kept," + unit) +
                     pcLdif("srv1", "ou=Servers," + unit) + pcLdif("srv2", "ou=Servers," + unit));
  runWell();
  const Lines serverGroups = {"anexcludedunitisoutofscopenotabsent/servers"};
  ASSERT_EQ(paths("srv1.example.org"), serverGroups);

  // Named in another case and spacing than the directory writes it.
  edits = {{"  # exclude:\n  #   - ou=Servers,dc=example,dc=org\n",
            "  exclude:\n    - 'OU=servers, " + unit + "'\n"}};
  // A new computer there, and one of them moved within the unit.
  directory().modify(pcLdif("srv3", "ou=Servers," + unit) + ouLdif("Racks", "ou=Servers," + unit) +
                     moveLdif("cn=srv2", "ou=Servers," + unit, "ou=Racks,ou=Servers," + unit));
  // Two of the three clients on the server now lie outside the scope. Were they taken for absent,
  // 67% would trip the brake; status 0 shows that they are not.
  const ProcessResult result = run({"-l", "5"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(paths("srv1.example.org"), serverGroups);
  // srv2 now sits in Racks, but its group stays as it was: an excluded entry is neither cleaned up
  // nor updated.
  EXPECT_EQ(paths("srv2.example.org"), serverGroups);
  // srv3 was added after the unit was excluded, so no run has created it or given it a group.
  EXPECT_EQ(paths("srv3.example.org"), Lines{});
  EXPECT_EQ(writes(), Lines{});
  // Four entries are read, kept1 and the three servers; srv2 counts although it is one level
  // deeper, since the exclusion covers the whole subtree. The DN is shown as the configuration
  // spells it, not as the directory does.
  EXPECT_NE(result.err.find("directory entries read 4 (left out by directory.exclude: 'OU=servers, " + unit +
                            "' 3)"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(report()["directory"]["excluded"].quotedText(),
            "[{'dn': 'OU=servers, " + unit + "', 'entries': 3}]");
  const ProcessResult check = run({"--check-directory", "-l", "6"});
  ASSERT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.err.find("Entries that directory.exclude leaves out: 'OU=servers, " + unit + "' 3."),
            std::string::npos)
      << check.err;
}

// `exclude: [DN]` without quotes is a list of the DN's pieces, the last of
// which leaves out the whole search base: the run ends before any connection,
// naming the fix. Quoted, it works; an exclusion outside the bases is named
// once.
TEST_F(ShippedMirror, ADnListSplitAtItsCommasEndsTheRunBeforeAnyConnection) {
  directory().modify(ouLdif("Servers", unit) + pcLdif("srv1", "ou=Servers," + unit) + pcLdif("pc1", unit));
  const std::string comment = "  # exclude:\n  #   - ou=Servers,dc=example,dc=org\n";
  edits = {{comment, "  exclude: [ou=Servers," + unit + "]\n"}};
  const ProcessResult split = run();
  EXPECT_EQ(split.status, 1) << split.err;
  // The last component of the base, for example "dc=org" from a base that ends in ",dc=org". It is
  // what remains as the last list item once YAML has split the DN at its commas.
  const std::string top = directory().base.substr(directory().base.rfind(',') + 1);
  EXPECT_NE(split.err.find("ValueError: 'directory -> exclude' in the configuration file '" + dir +
                           "/config.yaml' holds '" + top + "', which is above the search base '" + unit +
                           "': it would leave out every entry of that base. YAML splits a list written in [...] at "
                           "every comma, also inside a DN: quote each DN there"),
            std::string::npos)
      << split.err;
  EXPECT_EQ(sim->requests().asList().size(), 0u);

  // The first item is quoted and stays whole. The second is a bare "ou=Servers", which has no
  // parent and so matches no place in the tree; it provokes the warning below without stopping the
  // run.
  edits = {{comment, "  exclude: ['ou=Servers," + unit + "', ou=Servers]\n"}};
  const ProcessResult quoted = run();
  ASSERT_EQ(quoted.status, 0) << quoted.err;
  EXPECT_EQ(paths("srv1.example.org"), Lines{});
  // pc1 lies directly in the search base, so its group is that of the base itself, with no further
  // part in the path.
  EXPECT_EQ(paths("pc1.example.org"), Lines{"adnlistsplitatitscommasendstherunbeforeanyconnection"});
  const std::string warning =
      "The exclusion 'ou=Servers' of directory.exclude lies neither below nor above a search base ('" + unit +
      "'), so it leaves out nothing.";
  const std::size_t at = quoted.err.find(warning);
  EXPECT_NE(at, std::string::npos) << quoted.err;
  // Searching on from just behind the first hit shows that the warning is not repeated.
  EXPECT_EQ(quoted.err.find(warning, at + 1), std::string::npos) << quoted.err;
}

// A slip in a key that protects hand-made objects or leaves units out would
// let the clean-up remove what the operator keeps by hand, or bring excluded
// units back: the run ends before any connection, naming the key meant.
TEST_F(ShippedMirror, ASlipInAProtectingKeyEndsTheRunBeforeAnyConnection) {
  const std::string ignore = "  # vesk_clients_to_ignore:\n  #   clients: [kiosk01.example.org]\n  #   groups: [loaners]\n";
  const std::string exclude = "  # exclude:\n  #   - ou=Servers,dc=example,dc=org\n";
  struct Case {
    // The shipped text, the slip that replaces it, and a part of the message the run should end
    // with.
    std::string from, to, message;
  };
  // Covers a misspelt block, a misspelt key inside a block, a correct key at the wrong indentation
  // and a misspelt exclusion. In the third case "groups" sits beside its parent instead of below
  // it, so the message speaks of the place and not of the spelling.
  const std::vector<Case> cases = {
      {ignore, "  vesk_client_to_ignore:\n    groups: [loaners]\n",
       "Unknown key 'behaviour -> vesk_client_to_ignore' in the configuration file '" + dir +
           "/config.yaml': did you mean 'behaviour -> vesk_clients_to_ignore'? A misspelt safety setting would leave "
           "the hand-made clients and groups it lists to the clean-up; correct the key."},
      {ignore, "  vesk_clients_to_ignore:\n    group: [loaners]\n",
       "did you mean 'behaviour -> vesk_clients_to_ignore -> groups'?"},
      {ignore, "  vesk_clients_to_ignore:\n  groups: [loaners]\n",
       "Unknown key 'behaviour -> groups' in the configuration file '" + dir +
           "/config.yaml': did you mean 'behaviour -> vesk_clients_to_ignore -> groups'? A safety setting out of its "
           "place would leave the hand-made clients and groups it lists to the clean-up; check the indentation."},
      {exclude, "  excludes:\n    - 'ou=Servers," + unit + "'\n",
       "did you mean 'directory -> exclude'? A misspelt safety setting would bring the units it leaves out back "
       "into the run; correct the key."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    edits = {{c.from, c.to}};
    const ProcessResult result = run();
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("ValueError: Unknown key '"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(sim->requests().asList().size(), 0u);
  }
}

// The second of two equal keys is the one read, as always; it is named with
// both lines. Of a safety setting, or of a block that holds one, which one was
// meant is not guessed: the run ends before any connection.
TEST_F(ShippedMirror, ARepeatedKeyIsNamedWithBothLinesAndARepeatedSafetySettingEndsTheRun) {
  // Gives the one-based line of the first place where the text occurs, by counting the newlines
  // before it. It builds the configuration from the current edits, so it has to be called after
  // they are set.
  const auto lineOf = [&](const std::string& text) {
    const std::string config = this->config(*sim);
    const std::size_t at = config.find(text);
    EXPECT_NE(at, std::string::npos) << text;
    return std::to_string(std::count(config.begin(), config.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1);
  };
  const std::string file = "the configuration file '" + dir + "/config.yaml'";

  // The two values differ on purpose: "writing on" in the log can then come from the second line
  // alone.
  edits = {{"  write_changes_to_vesk: true\n", "  write_changes_to_vesk: false\n  write_changes_to_vesk: true\n"}};
  const std::string written = lineOf("  write_changes_to_vesk: false\n");
  const ProcessResult repeated = run({"-l", "6"});
  ASSERT_EQ(repeated.status, 0) << repeated.err;
  EXPECT_NE(repeated.err.find("The key 'behaviour -> write_changes_to_vesk' is given twice in " + file + " (lines " +
                              written + " and " + std::to_string(std::stoi(written) + 1) +
                              "); the second one is taken."),
            std::string::npos)
      << repeated.err;
  EXPECT_NE(repeated.err.find("writing on"), std::string::npos) << repeated.err;

  // The shipped value is followed by another one for the same key. The message has to name the two
  // neighbouring lines, hence the line found here and the one after it.
  edits = {{"  max_absent_clients: \"5%\"\n", "  max_absent_clients: \"5%\"\n  max_absent_clients: null\n"}};
  const std::string brake = lineOf("  max_absent_clients: \"5%\"\n");
  const ProcessResult braked = run();
  EXPECT_EQ(braked.status, 1) << braked.err;
  EXPECT_NE(braked.err.find("ValueError: The safety setting 'behaviour -> max_absent_clients' is given twice in " +
                            file + " (lines " + brake + " and " + std::to_string(std::stoi(brake) + 1) +
                            "); keep the one you mean and delete the other."),
            std::string::npos)
      << braked.err;
  EXPECT_EQ(sim->requests().asList().size(), 0u);

  // README's snippet pasted at the end of the file.
  edits = {{"\nmapping:\n", "\nbehaviour:\n  vesk_clients_to_ignore:\n    groups: [loaners]\n\nmapping:\n"}};
  // The first search stops at the shipped block, which comes earlier in the file. The second also
  // asks for the line that follows, and so finds the pasted block.
  const std::string first = lineOf("behaviour:\n"), second = lineOf("behaviour:\n  vesk_clients_to_ignore:\n");
  const ProcessResult pasted = run();
  EXPECT_EQ(pasted.status, 1) << pasted.err;
  // The pasted block holds neither of the two limits named here; taking it alone, as for an
  // ordinary repeated key, would drop them.
  EXPECT_NE(pasted.err.find("ValueError: The key 'behaviour' is given twice in " + file + " (lines " + first + " and " +
                            second + "): the second one would throw away the safety settings 'behaviour -> "
                            "max_absent_clients', 'behaviour -> max_entry_drop' of the first; merge the two into one."),
            std::string::npos)
      << pasted.err;
  EXPECT_EQ(sim->requests().asList().size(), 0u);
}

// Two accounts that give one client id (a stale account of a re-imaged
// machine, one re-joined under another unit): each run stops at the second,
// naming the id, its DN and the search that finds both, and the directory
// check fails too, naming both. Leaving the stale one out mends both,
// whichever of the two the directory returns first.
TEST_F(ShippedMirror, TwoEntriesWithOneClientIdStopTheRunAndTheCheckUntilOneIsLeftOut) {
  struct Case {
    const char* what;
    // When set, the entries get a host name and the mapping is changed to read the id from it.
    std::string idAttribute;  // mapping.client.id; empty: cn, as shipped
    std::string cn1, host1, cn2, host2;
    std::string id, filter;
  };
  const std::vector<Case> cases = {
      {"names differing only in case", "", "dup", "", "DUP", "", "dup.example.org", "(cn=dup)"},
      {"one host name twice", "dNSHostName", "hh-01", "hh-01.example.org", "hh-01-old", "hh-01.example.org",
       "hh-01.example.org", "(dNSHostName=hh-01.example.org)"},
      {"host names differing only in case", "dNSHostName", "dup", "Dup.example.org", "dup2", "dup.EXAMPLE.org",
       "dup.example.org", "(dNSHostName=dup.example.org)"},
  };
  // The cases share one test and one directory. A unit and a search base of its own for each case
  // keeps the accounts of the earlier ones out of sight.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string name = "Case" + std::to_string(i);
    const std::string base = "ou=" + name + "," + unit;
    const std::string dn1 = "cn=" + c.cn1 + ",ou=Lab," + base;
    const std::string dn2 = "cn=" + c.cn2 + ",ou=Room101," + base;
    auto entry = [](const std::string& cn, const std::string& host, const std::string& parent) {
      std::string ldif = pcLdif(cn, parent);
      // The record ends in two newlines. Inserting one character before the end puts the attribute
      // ahead of the blank line, so it still belongs to this entry.
      if (!host.empty()) ldif.insert(ldif.size() - 1, "dNSHostName: " + host + "\n");
      return ldif;
    };
    directory().modify(ouLdif(name, unit) + ouLdif("Lab", base) + ouLdif("Room101", base) +
                       entry(c.cn1, c.host1, "ou=Lab," + base) + entry(c.cn2, c.host2, "ou=Room101," + base));
    // Assigning, not appending, also drops the exclusion that the previous case added at its end.
    edits = {{"  search_base: '" + unit + "'\n", "  search_base: '" + base + "'\n"}};
    if (!c.idAttribute.empty()) edits.push_back({"    id: cn ", "    id: " + c.idAttribute + " "});
    // Starts over with an empty server. The first and the last case both lead to
    // "dup.example.org", and a client left from the first would hide which entry the last one read
    // first.
    sim->setState(std::string(kRootOnly));

    const ProcessResult failed = run();
    EXPECT_EQ(failed.status, 1) << failed.err;
    // The directory's order decides which of the two comes first: the one
    // whose client was made, in its unit's group, before the run stopped.
    const std::string groups = text::lower(::testing::UnitTest::GetInstance()->current_test_info()->name() + ("/" + name));
    // The client made before the stop tells the order: if it is in the group of Lab, the first
    // account was read first. The ASSERT below rules out that it is in neither group or in both.
    const bool firstIs1 = paths(c.id) == Lines{groups + "/lab"};
    ASSERT_TRUE(firstIs1 || paths(c.id) == Lines{groups + "/room101"}) << failed.err;
    const std::string first = firstIs1 ? dn1 : dn2, second = firstIs1 ? dn2 : dn1;
    EXPECT_NE(failed.err.find("Run failed.\nKeyError: '" + c.id + "' is the client id of two directory entries: '" +
                              second + "' and one read before it in this run (the id is lower-cased, so names that "
                              "differ only in case give the same id). Search the directory for " + c.filter +
                              " to find both, then remove or disable the stale one, or leave it out with "
                              "directory.exclude.\n"),
              std::string::npos)
        << failed.err;
    EXPECT_EQ(report()["failure"]["kind"], Value("KeyError"));
    // The bind password must not show up in the output of a failed run.
    EXPECT_EQ(failed.err.find(directory().userPassword), std::string::npos);
    // The search the message gives finds both.
    const ProcessResult found = runProgram({"/usr/bin/ldapsearch", "-x", "-LLL", "-o", "ldif-wrap=no", "-H", directory().url, "-D",
                                            directory().userDn, "-w", directory().userPassword, "-b", base, c.filter,
                                            "1.1"});
    ASSERT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("dn: " + dn1 + "\n"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("dn: " + dn2 + "\n"), std::string::npos) << found.out;

    const ProcessResult check = run({"--check-directory"});
    EXPECT_EQ(check.status, 1) << check.err;
    EXPECT_NE(check.err.find("The client id '" + c.id + "' comes from 2 entries (ids are lower-cased), and a run ends at "
                             "the second of them: '" + first + "'; '" + second +
                             "'. Remove or disable the stale one, or leave it out with directory.exclude."),
              std::string::npos)
        << check.err;

    // The entry read first left out: the one in scope takes the client over.
    edits.push_back({"  # exclude:\n  #   - ou=Servers,dc=example,dc=org\n", "  exclude:\n    - '" + first + "'\n"});
    const ProcessResult mended = run();
    EXPECT_EQ(mended.status, 0) << mended.err;
    // The other unit's group, and no longer the one that the failed run left behind.
    EXPECT_EQ(paths(c.id), Lines{groups + (firstIs1 ? "/room101" : "/lab")});
    EXPECT_TRUE(drift().none()) << drift().describe();
    const ProcessResult checked = run({"--check-directory"});
    EXPECT_EQ(checked.status, 0) << checked.err;
  }
}

}  // namespace
}  // namespace vdc::test
