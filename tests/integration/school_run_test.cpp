// Whole synchronisation runs with the UCS@school strategy and the clean-up
// phases, against a throwaway slapd with a school layout and the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/failures.h"
#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"
#include "exit_status.h"
#include "log_capture.h"
#include "school_directory.h"
#include "sim_requests.h"
#include "support/shared_fixture.h"
#include "support/simulator.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

// Clients absent from the directory, and ignore lists that reach some of them
// through nested groups and through a cycle.
const char* const kAbsentClientsState = R"({
  "hosts": [{"id": "gone.example.org"}, {"id": "listed.example.org"}, {"id": "nested.example.org"},
            {"id": "looped.example.org"}],
  "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}, {"id": "outside"}, {"id": "keep"},
             {"id": "keep-inner", "parentGroupId": "keep"},
             {"id": "loop-a", "parentGroupId": "loop-b"}, {"id": "loop-b", "parentGroupId": "loop-a"}],
  "objectToGroups": [{"groupId": "old", "objectId": "gone.example.org"},
                     {"groupId": "outside", "objectId": "gone.example.org"},
                     {"groupId": "old", "objectId": "listed.example.org"},
                     {"groupId": "keep-inner", "objectId": "nested.example.org"},
                     {"groupId": "loop-b", "objectId": "looped.example.org"}]})";

// A test sets the fields, calls startServer() and then one of the run methods, which read the
// fields anew each time and need sim to be set. A further startServer() replaces the server
// together with its state and request log, while behaviour, searchBase, filter and dryRun keep
// their values until the test changes them.
struct SchoolRunTest : ::testing::Test {
  std::unique_ptr<test::SimulatorFixture> sim;
  Value behaviour = Value::map({{"root_dir_in_vesk", "clients"},
                                {"write_changes_to_vesk", true},
                                {"group_handling", "ucsatschool"}});
  std::string searchBase = test::kSchoolsBase;
  std::string filter = "(objectClass=computer)";
  bool dryRun = false;

  void startServer(const std::string& state = R"({"groups": [{"id": "clients"}]})") {
    sim = std::make_unique<test::SimulatorFixture>(test::SimulatorFixture::Options{.initialState = state});
  }

  // One run with fresh copies of the settings (the run takes keys out of
  // them); a report keeps the run's changes.
  void run(report::RunReport* report = nullptr) { EXPECT_EQ(runWithStatus(report), 0) << "the run's exit status"; }

  // One run as above; returns its exit status.
  int runWithStatus(report::RunReport* report = nullptr) {
    auto& slapd = test::schoolDirectory();
    // The search base goes into the settings here, into the search options of the call below and
    // into computers(); all three take it from the same field, so a test changes it in one place.
    const Value settings = Value::map(
        {{"dry_run", dryRun},
         {"plan_file", report ? Value("kept.json") : Value()},
         {"directory", Value::map({{"search_base", searchBase}})},
         {"vesk", sim->veskBranch()},
         {"behaviour", behaviour.clone()},
         {"mapping", Value::map({{"client", Value::map({{"id", "cn"}})}})}});
    // The connection is a local of this method because computers() reads through it while the run
    // is going on; it has to outlive the call below.
    auto connection = ldap::directoryConnection(slapd.url, slapd.userDn, slapd.userPassword,
                                                vdc::settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
    // A page size of 2 makes the search go through several pages as soon as more than two entries
    // match.
    return runSynchronisation(vdc::settings::readSettings(settings), {.searchBase = searchBase, .filter = filter, .pageSize = 2}, "clients", true,
                       *connection, computers(*connection, settings["mapping"]), report).status;
  }

  // The changes of one run, "kind client group from to (reason)", and their statuses.
  Lines plannedChanges(std::set<std::string>& statuses) {
    // Statuses are kept out of the lines, since they are what differs between a dry run and a
    // writing run with the same changes. They are added to the caller's set, which is not emptied
    // first. An empty group, from or to is written as "None", as in "assign gone.example.org
    // not_in_directory None None (not in the directory)".
    report::RunReport report("test");
    run(&report);
    Lines lines;
    for (const vesk::Change& c : report.changeLog().changes()) {
      statuses.insert(std::string(vesk::changeStatusName(c.status)));
      lines.push_back(fmt::format("{} {} {} {} {} ({})", vesk::changeKindName(c.kind), c.client, c.group, c.from,
                                  c.to, c.reason));
    }
    return lines;
  }

  // A coroutine that hands over one element at a time as the run asks for the next. The mapping is
  // taken by value so that the coroutine keeps its own; the connection is a reference and must
  // live until the last element is read.
  Generator<ldap::Element> computers(ldap::DirectoryConnection& connection, Value mapping) {
    for (ldap::Element& element : ldap::readElements(connection, searchBase, filter, vdc::settings::ComputerAttributes::fromMapping(mapping), "dn"))
      co_yield std::move(element);
  }

  // Goes through runWithStatus(), as run() would count a status of 1 as a failure of the test.
  void runEndingWithStatus1() {
    test::expectExitStatus1([&] { return runWithStatus(); });
  }

  // Both lists cover the requests since the server was started or its log last cleared, in the
  // order received, so after two runs without clearing they hold the requests of both.
  Lines methods() const { return test::methodsOf(sim->requestObjects()); }
  Lines changes() const { return test::changesOf(sim->requestObjects()); }
};

TEST_F(SchoolRunTest, WritingRunMirrorsSchoolsAndRoomsThenNextRunOnlyReads) {
  startServer();
  run();
  // Clients come first, then each school followed by its rooms, and a room's group before the
  // assignments to it. A room without computers, such as school1-leer, still gets its group. Group
  // ids are in lower case, while the parent is shown as "School1".
  EXPECT_EQ(changes(), (Lines{"client pc01.example.org", "client pc03.example.org", "group school1 in None",
                              "group school1-buero in School1", "assign pc01.example.org to school1-buero",
                              "group school1-lab in School1", "assign pc03.example.org to school1-lab",
                              "group school1-leer in School1", "group school2 in None"}));
  const Lines first = methods();
  // The five queries all come before the first write. The second run below sends the same five and
  // then backend_exit, so comparing its whole list also proves that it writes nothing.
  EXPECT_EQ(Lines(first.begin(), first.begin() + 5),
            (Lines{"group_getObjects", "host_getIdents", "host_getIdents", "objectToGroup_getObjects",
                   "group_getObjects"}));
  EXPECT_EQ(first.back(), "backend_exit");

  // Without this the list compared below would begin with the requests of the first run.
  sim->clearRequests();
  run();
  EXPECT_EQ(methods(), (Lines{"group_getObjects", "host_getIdents", "host_getIdents", "objectToGroup_getObjects",
                              "group_getObjects", "backend_exit"}));
}

// The school strategy's dry run plans what its writing run does, the
// gathering of absent clients in not_in_directory included; a run after it
// plans nothing, also where it sends the gathering again.
TEST_F(SchoolRunTest, ADryRunPlansTheChangesOfTheWritingRunAfterIt) {
  behaviour.mutableMap().set("group_not_in_directory", true);
  for (const bool onlyChanges : {false, true}) {
    SCOPED_TRACE(onlyChanges);
    behaviour.mutableMap().set("send_only_changes", onlyChanges);
    // Each mode needs a new server, as the writing run of the first pass has already mirrored the
    // schools on the old one. Within a pass the dry run leaves the state alone, so both runs start
    // from the same one.
    startServer(kAbsentClientsState);
    std::set<std::string> planned, done;
    dryRun = true;
    const Lines dry = plannedChanges(planned);
    dryRun = false;
    const Lines writing = plannedChanges(done);
    EXPECT_EQ(dry, writing);
    EXPECT_EQ(planned, std::set<std::string>{"planned"});
    EXPECT_EQ(done, std::set<std::string>{"done"});
    // Comparing the two lists would also succeed if both lacked the gathering, so one of its
    // changes is looked for by name.
    EXPECT_NE(std::find(writing.begin(), writing.end(),
                        "assign gone.example.org not_in_directory None None (not in the directory)"),
              writing.end())
        << testing::PrintToString(writing);
    std::set<std::string> again;
    dryRun = true;
    // Asked once as a dry run and once as a writing run: after the gathering, neither may list a
    // change.
    EXPECT_EQ(plannedChanges(again), Lines{});
    dryRun = false;
    EXPECT_EQ(plannedChanges(again), Lines{});
  }
}

TEST_F(SchoolRunTest, SendOnlyChangesReadsTheHostsOnceAndEndsAsADefaultRun) {
  behaviour.mutableMap().set("update_existing_clients", true);
  struct Mode {
    bool onlyChanges;
    Lines secondRun;
  };
  // The queries both modes have in common; then() copies them and appends what a mode sends after
  // them, so that the expected list covers a whole run.
  const Lines queries = {"group_getObjects", "host_getIdents", "host_getIdents", "objectToGroup_getObjects",
                         "group_getObjects"};
  auto then = [&](Lines more) {
    Lines all = queries;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  std::vector<std::string> states;
  // The two modes differ in a single request: the default one sends host_getObjects twice in its
  // second run, the other one once.
  for (const Mode& mode : {Mode{false, then({"host_getObjects", "host_getObjects", "backend_exit"})},
                           Mode{true, then({"host_getObjects", "backend_exit"})}}) {
    SCOPED_TRACE(mode.onlyChanges);
    behaviour.mutableMap().set("send_only_changes", mode.onlyChanges);
    startServer();
    run();
    // The state after the first run serves two checks: the second run in the same mode must leave
    // it as it is, and after the loop both modes must have ended with the same one.
    states.push_back(sim->state().quotedText());
    sim->clearRequests();
    run();
    EXPECT_EQ(methods(), mode.secondRun);
    EXPECT_EQ(sim->state().quotedText(), states.back());
  }
  EXPECT_EQ(states[0], states[1]);
}

TEST_F(SchoolRunTest, SendOnlyChangesDryRunReportsAsTheDefault) {
  dryRun = true;
  std::vector<std::string> reports;
  for (bool onlyChanges : {false, true}) {
    behaviour.mutableMap().set("send_only_changes", onlyChanges);
    startServer();
    // GoogleTest allows one capture of stdout at a time, so the text is fetched before the next
    // pass starts another.
    testing::internal::CaptureStdout();
    run();
    reports.push_back(testing::internal::GetCapturedStdout());
  }
  EXPECT_EQ(reports[0], reports[1]);
  // The 5 groups are school1 with its three rooms and school2, the same that the writing run
  // creates. The two blanks after "Create" belong to the text.
  EXPECT_NE(reports[1].find("Create  0 clients and 5 groups."), std::string::npos) << reports[1];
}

TEST_F(SchoolRunTest, DryRunReportsButSendsOnlyQueriesAndExit) {
  startServer();
  dryRun = true;
  testing::internal::CaptureStdout();
  run();
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(test::writesOf(sim->requestObjects()).empty());
  EXPECT_EQ(methods().back(), "backend_exit");
  EXPECT_NE(report.find("\"school1-buero\""), std::string::npos) << report;
  std::size_t reports = 0;
  // Counts the matches: find() continues from pos, and ++pos steps past the start of the last
  // match. With matches at 10 and 50 the searches start at 0, 11 and 51, and the last one ends the
  // loop with npos.
  for (std::size_t pos = 0; (pos = report.find("vesk actions", pos)) != std::string::npos; ++pos) ++reports;
  EXPECT_EQ(reports, 2u) << "one report for each of the two phases that ran";
}

// Phase 4 takes the strategy as written and counts a null override_root_dir as
// off, while the handler counts it as on (the schools then hang at the top).
TEST_F(SchoolRunTest, AbsentClientsAreGatheredOnlyUnderTheExactConditions) {
  struct Case {
    const char* what;
    const char* strategy;
    Value override_root_dir;  // "absent" below means not set
    bool absent;
    bool gathered;
    const char* schoolParent;
  };
  // The first two rows hold the same null value and differ in absent alone: with the key left out
  // the clients are gathered, with the key present and null they are not. The last row still gets
  // its schools, so the blank in the strategy matters to the gathering but not to the mirroring.
  const std::vector<Case> cases = {
      {"defaults", "ucsatschool", Value(), true, true, "None"},
      {"override null", "ucsatschool", Value(), false, false, "None"},
      {"override false", "ucsatschool", Value(false), false, false, "clients"},
      {"strategy with blanks", " ucsatschool", Value(true), false, false, "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    startServer(kAbsentClientsState);
    // Replaces the whole map instead of setting single keys, so that an override_root_dir from the
    // row before does not linger.
    behaviour = Value::map({{"root_dir_in_vesk", "clients"},
                            {"write_changes_to_vesk", true},
                            {"group_handling", c.strategy},
                            {"group_not_in_directory", true},
                            {"vesk_clients_to_ignore", Value::map({{"clients", Value::list({"listed.example.org"})},
                                                                  {"groups", Value::list({"keep", "loop-a"})}})}});
    if (!c.absent) behaviour.mutableMap().set("override_root_dir", c.override_root_dir);
    run();
    const Lines all = changes();
    EXPECT_NE(std::find(all.begin(), all.end(), "group school1 in " + std::string(c.schoolParent)), all.end());
    // Of the four absent clients one is left to gather: listed.example.org is ignored by name,
    // nested.example.org sits in keep-inner below keep, and looped.example.org in loop-b below
    // loop-a. gone.example.org is taken out of both its groups, also the one outside the root,
    // before it is assigned.
    const Lines gathered = {"group not_in_directory in None", "unassign gone.example.org from old (ident)",
                            "unassign gone.example.org from outside (ident)",
                            "assign gone.example.org to not_in_directory"};
    if (c.gathered) {
      // Stepping back 4 from the end is valid only if there are that many changes, so a shorter
      // list has to stop the test here.
      ASSERT_GE(all.size(), gathered.size());
      EXPECT_EQ(Lines(all.end() - 4, all.end()), gathered);
    } else {
      // The last school's group ends the list, which means that nothing followed the mirroring.
      EXPECT_EQ(all.back(), "group school2 in " + std::string(c.schoolParent));
    }
    EXPECT_EQ(methods().back(), "backend_exit");
  }
}

// Gathering absent clients and deleting empty groups from the caches: the end
// state and the deletions of the default mode; the next run changes nothing.
TEST_F(SchoolRunTest, SendOnlyChangesGathersAndDeletesAsTheDefaultMode) {
  behaviour.mutableMap().set("group_not_in_directory", true);
  behaviour.mutableMap().set("delete_empty_groups", true);
  // Leaves out listed.example.org, unlike the test before, so both clients of "old" are gathered
  // and that group becomes empty. "outside" loses its client as well but does not lie below
  // "clients", which is why "delete group old" is the one deletion expected at the end.
  behaviour.mutableMap().set("vesk_clients_to_ignore", Value::map({{"groups", Value::list({"keep", "loop-a"})}}));
  std::vector<std::string> states;
  std::vector<Lines> deletions;
  for (const bool onlyChanges : {false, true}) {
    SCOPED_TRACE(onlyChanges);
    behaviour.mutableMap().set("send_only_changes", onlyChanges);
    startServer(kAbsentClientsState);
    run();
    // Compared in sorted form, so that the order in which the two modes write their entries does
    // not matter.
    states.push_back(test::sortedState(sim->state()));
    deletions.emplace_back();
    // rfind() with position 0 can match at the start of the text alone, which makes it a test for
    // a prefix.
    for (const std::string& change : changes())
      if (change.rfind("delete group", 0) == 0) deletions.back().push_back(change);
    const Lines all = methods();
    // Here finding the empty groups may cost no request of its own: the assignments are read once,
    // and what the run changes afterwards has to be known from memory.
    if (onlyChanges) {
      EXPECT_EQ(std::count(all.begin(), all.end(), "objectToGroup_getIdents"), 0);
      EXPECT_EQ(std::count(all.begin(), all.end(), "objectToGroup_getObjects"), 1);
    }
    sim->clearRequests();
    run();
    const Lines again = changes();
    // Checked for this mode alone, as the default mode may send the gathering again although
    // nothing is left to change.
    if (onlyChanges) {
      EXPECT_EQ(again, Lines{}) << "gathered already, nothing left to delete";
    }
  }
  EXPECT_EQ(states[1], states[0]);
  EXPECT_EQ(deletions[1], deletions[0]);
  EXPECT_EQ(deletions[0], (Lines{"delete group old"}));
}

TEST_F(SchoolRunTest, CycleInTheIgnoredGroupsIsWalkedOnceAndReported) {
  startServer(kAbsentClientsState);
  behaviour.mutableMap().set("group_not_in_directory", true);
  // "keep" is not in the list this time, so nested.example.org is gathered. looped.example.org is
  // spared through loop-b, whose parent is the ignored loop-a; as loop-a in turn lies below
  // loop-b, the walk comes back to where it began and has to stop there.
  behaviour.mutableMap().set("vesk_clients_to_ignore", Value::map({{"groups", Value::list({"loop-a"})}}));
  test::LogCapture log;
  run();
  const Lines all = changes();
  EXPECT_EQ(std::count(all.begin(), all.end(), "assign looped.example.org to not_in_directory"), 0);
  EXPECT_EQ(std::count(all.begin(), all.end(), "assign nested.example.org to not_in_directory"), 1);
  const Lines warnings = log.linesWith("form a cycle");
  // Stops the test if there is no warning, because the next line reads the first one.
  ASSERT_FALSE(warnings.empty()) << log.text();
  EXPECT_EQ(warnings[0].rfind("WARNING Group 'loop-a'", 0), 0u) << warnings[0];
}

TEST_F(SchoolRunTest, EmptyGroupsBelowTheRootAreDeletedWithEitherStrategy) {
  struct Case {
    const char* what;
    const char* strategy;
    const char* clientIn;  // null: none
    std::set<std::string> deleted;
  };
  // In the first row "a" has no client of its own but stays because of the one in "b" below it.
  // Without a client both go, the inner and the outer one. The root "clients" and the group of
  // type ProductGroup are not expected among the deletions in any row.
  const std::vector<Case> cases = {
      {"client in the grandchild", "ucsatschool", "b", {}},
      {"no client", "ucsatschool", nullptr, {"delete group a", "delete group b"}},
      {"no client, other strategy", "dn", nullptr, {"delete group a", "delete group b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The JSON text is left without its closing brace, so that the assignments can be added for a
    // row with a client; startServer() gets the brace appended.
    std::string state = R"({"groups": [{"id": "clients"}, {"id": "a", "parentGroupId": "clients"},
                                      {"id": "b", "parentGroupId": "a"},
                                      {"id": "product", "parentGroupId": "clients", "type": "ProductGroup"}])";
    if (c.clientIn) state += std::string(R"(, "objectToGroups": [{"groupId": ")") + c.clientIn + R"(", "objectId": "x"}])";
    startServer(state + "}");
    behaviour.mutableMap().set("group_handling", c.strategy);
    behaviour.mutableMap().set("delete_empty_groups", true);
    dryRun = true;
    testing::internal::CaptureStdout();
    run();
    const std::string report = testing::internal::GetCapturedStdout();
    dryRun = false;
    std::size_t reports = 0;
    for (std::size_t pos = 0; (pos = report.find("vesk actions", pos)) != std::string::npos; ++pos) ++reports;
    // Conversion, post-processing, the DN clean-up for "dn", and the empty groups even with nothing to delete.
    EXPECT_EQ(reports, std::string(c.strategy) == "dn" ? 4u : 3u) << report;
    // A new server for the writing run, so that changes() holds the requests of that run and none
    // of the dry run's.
    startServer(state + "}");
    run();
    // A set, because the order of the deletions is not part of the check.
    std::set<std::string> deleted;
    for (const std::string& change : changes())
      if (change.rfind("delete group", 0) == 0) deleted.insert(change);
    EXPECT_EQ(deleted, c.deleted);
  }
}

// A computer search that finds nothing does not gather every client in
// "not_in_directory".
TEST_F(SchoolRunTest, ASearchThatFindsNoComputerDoesNotGatherTheClients) {
  startServer(kAbsentClientsState);
  filter = "(objectClass=nothingLikeThis)";
  behaviour.mutableMap().set("group_not_in_directory", true);
  // Has to exist before the run, whose messages it collects.
  test::LogCapture log;
  runEndingWithStatus1();
  for (const std::string& change : changes())
    EXPECT_EQ(change.find("not_in_directory"), std::string::npos) << change;
  // Comparing the whole list also demands that there is no other error. The numbers follow from
  // the state: gone.example.org has two assignments and the other three clients one each, which
  // makes 5 assignments of 4 clients. No ignore list is set here, so all of them count.
  EXPECT_EQ(log.linesWith("ERROR"),
            Lines{"ERROR The search for computers below '" + searchBase +
                  "' with the filter '(objectClass=nothingLikeThis)' found no entry, yet the clean-up would remove 5 "
                  "group assignments of 4 clients; it is skipped. Check the search base, the filter and the account's "
                  "read rights. If the directory really holds no computers, allow it for one run with "
                  "behaviour.max_absent_clients: \"100%\"."});
  // The skipped clean-up gives the run status 1 but does not cut it short: the session with the
  // server is still ended.
  EXPECT_EQ(methods().back(), "backend_exit");
}

// A client gathered in "not_in_directory" by an earlier run is not changed
// again, so it does not count against the brake.
TEST_F(SchoolRunTest, TheBrakeCountsOnlyClientsNotGatheredYet) {
  startServer(R"({"hosts": [{"id": "gone.example.org"}],
                 "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
                 "objectToGroups": [{"groupId": "old", "objectId": "gone.example.org"}]})");
  behaviour.mutableMap().set("group_not_in_directory", true);
  // With a limit of 0 the single absent client is already too many, so the run ends with status 1.
  // The limit of 1 below lets the same client through.
  behaviour.mutableMap().set("max_absent_clients", 0);
  runEndingWithStatus1();
  behaviour.mutableMap().set("max_absent_clients", 1);
  run();
  // quotedText() writes keys and strings in single quotes, hence the form of the text searched
  // for. That it is gone shows that the client has left "old".
  EXPECT_EQ(sim->state()["objectToGroups"].quotedText().find("'groupId': 'old'"), std::string::npos);
  // The limit that stopped the first run is set again, and now run() expects status 0: the client
  // is still absent from the directory but already gathered.
  behaviour.mutableMap().set("max_absent_clients", 0);
  sim->clearRequests();
  run();
  EXPECT_EQ(methods().back(), "backend_exit");
}

TEST_F(SchoolRunTest, SchoolWithoutOuEndsTheRunBeforeTheCleanUp) {
  startServer();
  searchBase = "ou=broken-school,dc=example,dc=org";
  behaviour.mutableMap().set("delete_empty_groups", true);
  // The failure passes through run() instead of becoming an exit status, and it leaves before
  // backend_exit is sent, as the next line checks.
  EXPECT_THROW(run(), KeyFailure);
  EXPECT_NE(methods().back(), "backend_exit");
}


// Two schools in two units side by side, each with a room holding its computer.
std::string twoSchoolsLdif() {
  std::string ldif;
  // Within a region every entry follows its parent, from the unit down to the room group, because
  // a directory refuses an entry whose parent does not exist yet. The blank line after each record
  // separates it from the next.
  for (const std::string region : {"north", "south"}) {
    const std::string school = region == "north" ? "SchoolA" : "SchoolB";
    const std::string pc = region == "north" ? "pca1" : "pcb1";
    const std::string schoolDn = "ou=" + school + ",ou=" + region + ",dc=example,dc=org";
    ldif += "dn: ou=" + region + ",dc=example,dc=org\nobjectClass: organizationalUnit\nou: " + region + "\n\n";
    ldif += "dn: " + schoolDn + "\nobjectClass: organizationalUnit\nobjectClass: ucsschoolOrganizationalUnit\nou: " +
            school + "\n\n";
    for (const std::string container : {"computers", "groups"})
      ldif += "dn: cn=" + container + "," + schoolDn + "\nobjectClass: organizationalRole\ncn: " + container + "\n\n";
    ldif += "dn: cn=" + pc + ",cn=computers," + schoolDn + "\nobjectClass: computer\ncn: " + pc + "\n\n";
    ldif += "dn: cn=raeume,cn=groups," + schoolDn + "\nobjectClass: organizationalRole\ncn: raeume\n\n";
    // uniqueMember repeats the DN of the computer made above, for SchoolA
    // "cn=pca1,cn=computers,ou=SchoolA,ou=north,dc=example,dc=org". It ties the computer to its
    // room, so both places must be changed together.
    ldif += "dn: cn=" + school + "-R1,cn=raeume,cn=groups," + schoolDn + "\nobjectClass: univentionGroup\ncn: " +
            school + "-R1\nuniqueMember: cn=" + pc + ",cn=computers," + schoolDn + "\n\n";
  }
  return ldif;
}

std::unique_ptr<test::SlapdFixture>& sharedTwoSchools = test::newSharedFixture<test::SlapdFixture>();

test::SlapdFixture& twoSchoolsDirectory() {
  // Started by the first test that needs it and used again by later ones. Being set up without
  // TLS, it goes with the start_tls of false in SchoolBasesTest::run().
  if (!sharedTwoSchools) sharedTwoSchools = test::SlapdFixture::start(twoSchoolsLdif(), {.tls = false});
  return *sharedTwoSchools;
}

const std::string kNorth = "ou=north,dc=example,dc=org";
const std::string kSouth = "ou=south,dc=example,dc=org";
// Lies above both units, so as a search base it covers everything that kNorth or kSouth finds.
const std::string kSuffix = "dc=example,dc=org";

// Runs of the school strategy over a list of search bases, with the
// exclusions as the run reads them from directory.exclude.
struct SchoolBasesTest : ::testing::Test {
  std::unique_ptr<test::SimulatorFixture> sim;
  // Must hold at least one entry before run(), which takes the first as the single search base.
  std::vector<std::string> bases;
  std::vector<std::string> exclude;

  void run(const std::string& state = R"({"groups": [{"id": "clients"}]})") {
    // Every call starts a new server, so changes() and methods() speak of the latest run alone.
    sim = std::make_unique<test::SimulatorFixture>(test::SimulatorFixture::Options{.initialState = state});
    auto& slapd = twoSchoolsDirectory();
    Value basesValue = Value::newList();
    for (const std::string& base : bases) basesValue.mutableList().push_back(Value(base));
    Value excludeValue = Value::newList();
    for (const std::string& dn : exclude) excludeValue.mutableList().push_back(Value(dn));
    Value directory = Value::map({{"search_base", basesValue}});
    if (!exclude.empty()) directory.mutableMap().set("exclude", excludeValue);
    const Value settings = Value::map(
        {{"directory", directory},
         {"vesk", sim->veskBranch()},
         {"behaviour", Value::map({{"root_dir_in_vesk", "clients"},
                                   {"write_changes_to_vesk", true},
                                   {"group_handling", "ucsatschool"}})},
         {"mapping", Value::map({{"client", Value::map({{"id", "cn"}})}})}});
    auto connection = ldap::directoryConnection(
        slapd.url, slapd.userDn, slapd.userPassword,
        vdc::settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
    const std::string filter = "(objectClass=computer)";
    // Built from the same DNs as directory.exclude above. The run gets a pointer to this local, or
    // null if nothing is excluded, so it has to live until the call returns.
    ldap::Exclusions exclusions(exclude);
    runSynchronisation(vdc::settings::readSettings(settings),
                       {.searchBase = bases.front(), .filter = filter, .pageSize = 2, .searchBases = bases}, "clients",
                       true, *connection,
                       ldap::readElementsOfBases(*connection, bases, filter,
                                                 vdc::settings::ComputerAttributes::fromMapping(settings["mapping"]),
                                                 "dn"),
                       nullptr, nullptr, false, exclusions.empty() ? nullptr : &exclusions);
  }

  Lines changes() const { return test::changesOf(sim->requestObjects()); }
  Lines methods() const { return test::methodsOf(sim->requestObjects()); }
};

// Each school below its own base is mirrored with its room and members; bases
// that overlap, in either order, handle every school once and send the same.
TEST_F(SchoolBasesTest, EverySchoolBelowEveryBaseIsMirroredOnce) {
  const Lines mirrored = {"client pca1.example.org", "client pcb1.example.org", "group schoola in None",
                          "group schoola-r1 in SchoolA", "assign pca1.example.org to schoola-r1",
                          "group schoolb in None", "group schoolb-r1 in SchoolB",
                          "assign pcb1.example.org to schoolb-r1"};
  bases = {kNorth, kSouth};
  run();
  EXPECT_EQ(changes(), mirrored);
  // The requests for two separate bases are the measure for the overlapping ones: SchoolA, found
  // below both kNorth and kSuffix, must not cost a further query or write.
  const Lines requests = methods();
  for (const std::vector<std::string>& overlapping :
       {std::vector<std::string>{kNorth, kSuffix}, std::vector<std::string>{kSuffix, kNorth}}) {
    SCOPED_TRACE(overlapping.front());
    bases = overlapping;
    run();
    EXPECT_EQ(changes(), mirrored);
    EXPECT_EQ(methods(), requests);
  }
}

// An excluded school is out of scope: its groups are not made, and the
// assignments its room groups hold stay, also one the directory no longer
// lists; the other school is mirrored as always.
TEST_F(SchoolBasesTest, AnExcludedSchoolsRoomsAndClientsAreLeftAlone) {
  const std::string state = R"({"hosts": [{"id": "pcb1.example.org"}, {"id": "pcb-old.example.org"}],
    "groups": [{"id": "clients"}, {"id": "schoolb"}, {"id": "schoolb-r1", "parentGroupId": "schoolb"}],
    "objectToGroups": [{"groupId": "schoolb-r1", "objectId": "pcb1.example.org"},
                       {"groupId": "schoolb-r1", "objectId": "pcb-old.example.org"}]})";
  bases = {kNorth, kSouth};
  run(state);
  // schoolb and its room group exist already and pcb1.example.org is assigned, so one change is
  // left for that school: pcb-old.example.org, which the directory's room group does not list, is
  // taken out.
  EXPECT_EQ(changes(), (Lines{"client pca1.example.org", "group schoola in None", "group schoola-r1 in SchoolA",
                              "assign pca1.example.org to schoola-r1",
                              "unassign pcb-old.example.org from schoolb-r1"}))
      << "without an exclusion the room group drops what it no longer lists";

  // The first DN differs from the directory's in case and in a blank after the comma and must
  // still match. The second excludes just the room group, not the school above it.
  for (const char* excluded : {"OU=schoolb, ou=south,dc=example,dc=org",
                                      "cn=SchoolB-R1,cn=raeume,cn=groups,ou=SchoolB,ou=south,dc=example,dc=org"}) {
    SCOPED_TRACE(excluded);
    exclude = {std::string(excluded)};
    run(state);
    EXPECT_EQ(changes(), (Lines{"client pca1.example.org", "group schoola in None", "group schoola-r1 in SchoolA",
                                "assign pca1.example.org to schoola-r1"}));
  }
  exclude = {"ou=SchoolB," + kSouth};
  // The state used before already had the school's groups, so it could not show whether they would
  // be made. Here neither they nor the client pcb1.example.org exist, and none of them may appear.
  run(R"({"groups": [{"id": "clients"}]})");
  EXPECT_EQ(changes(), (Lines{"client pca1.example.org", "group schoola in None", "group schoola-r1 in SchoolA",
                              "assign pca1.example.org to schoola-r1"}))
      << "no group for the excluded school";
}

}  // namespace
}  // namespace vdc
