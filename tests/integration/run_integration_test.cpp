// Whole synchronisation runs against a throwaway slapd and the server simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>

#include "common/failures.h"
#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/switches.h"
#include "support/simulator.h"
#include "exit_status.h"
#include "log_capture.h"
#include "sim_requests.h"
#include "support/shared_fixture.h"
#include "support/slapd_fixture.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

// The entries every test searches. The order of the four computers matters, because the expected
// change lists follow it: PC01, PC02, LAB1, boss. They differ on purpose: PC01 has a description
// and an address, PC02 only a one-time password, LAB1 neither, and boss already carries a full
// host name, so it stays as it is while PC01 becomes pc01.example.org. The unit Lab has two
// description values, and Räume has an umlaut that turns into "raeume" on the server. Changing an
// entry here changes the expectations in many tests.
const char* const kDirectory = R"(dn: ou=Schule,dc=example,dc=org
objectClass: organizationalUnit
ou: Schule
description: The school

dn: ou=Räume,ou=Schule,dc=example,dc=org
objectClass: organizationalUnit
ou: Räume
description: All rooms

dn: cn=PC01,ou=Räume,ou=Schule,dc=example,dc=org
objectClass: computer
cn: PC01
description: Front desk
ipHostNumber: 10.1.0.1

dn: cn=PC02,ou=Räume,ou=Schule,dc=example,dc=org
objectClass: computer
cn: PC02
oneTimePassword: very-secret-otp

dn: ou=Lab,ou=Schule,dc=example,dc=org
objectClass: organizationalUnit
ou: Lab
description: Lab
description: -rooms

dn: cn=LAB1,ou=Lab,ou=Schule,dc=example,dc=org
objectClass: computer
cn: LAB1

dn: ou=Office,dc=example,dc=org
objectClass: organizationalUnit
ou: Office
description: Office unit

dn: cn=boss.office.example.org,ou=Office,dc=example,dc=org
objectClass: computer
cn: boss.office.example.org
description: Boss PC
)";

// One server for the whole program, started on first use.
std::unique_ptr<test::SlapdFixture>& sharedDirectory = test::newSharedFixture<test::SlapdFixture>();

// Starts the LDAP server at the first call and hands out the same one afterwards. Its entries are
// therefore shared by the tests of the program, which only read them; a test that altered an entry
// would change what later tests find. The simulator, in contrast, is made anew by each
// startServer.
test::SlapdFixture& directory() {
  auto& slapd = sharedDirectory;
  if (!slapd) slapd = test::SlapdFixture::start(kDirectory, {.tls = false});
  return *slapd;
}

// Googletest builds a new object for each test, so the settings below start from these defaults
// every time. Inside one test they persist: a key set in behaviour stays for later runs, even
// across startServer. Call startServer before the first run, since runWithStatus and the request
// accessors dereference sim.
struct RunTest : ::testing::Test {
  std::unique_ptr<test::SimulatorFixture> sim;
  // The root group "clients" must match the group in the default server state and the root name
  // that runWithStatus passes on. Optional switches such as update_existing_clients or
  // send_only_changes are absent here, so a test that sets none of them exercises the behaviour
  // without the key.
  Value behaviour = Value::map({{"root_dir_in_vesk", "clients"},
                                {"write_changes_to_vesk", true},
                                {"group_handling", "dn"}});
  // Keys are the members of a host on the server, values the LDAP attributes they come from;
  // ipAddress, for instance, is filled from ipHostNumber.
  Value mapping = Value::map({{"client", Value::map({{"id", "cn"},
                                                     {"description", "description"},
                                                     {"ipAddress", "ipHostNumber"},
                                                     {"oneTimePassword", "oneTimePassword"}})},
                              {"groupName", Value::newMap()}});
  // A Value rather than a bool, so that a test can also write the switch as a text, such as "off".
  Value dryRun = false;
  std::string filter = "(objectClass=computer)";
  // Turns true when the run asks elements for its first entry, not when the generator is created.
  // Nothing sets it back, so it shows only whether any run of the test has searched so far.
  bool searched = false;

  // Replaces the simulator, so the server state and the recorded requests start over; two runs
  // that are to be compared each begin from the same state this way. The settings of the test are
  // left alone. Without an argument the server holds just the root group.
  void startServer(const std::string& state = R"({"groups": [{"id": "clients"}]})") {
    sim = std::make_unique<test::SimulatorFixture>(test::SimulatorFixture::Options{.initialState = state});
  }

  // One run with fresh copies of the settings (the run takes keys out of them),
  // expected to end with status 0.
  void run(bool exitOnError = true) { EXPECT_EQ(runWithStatus(exitOnError), 0) << "the run's exit status"; }

  // One run as above; returns its exit status.
  int runWithStatus(bool exitOnError = true) {
    auto& slapd = directory();
    // Built anew for each run. The clones keep the members behaviour and mapping whole, so that a
    // second run in the same test sees the same settings as the first.
    const Value settings = Value::map({{"dry_run", dryRun},
                                       {"directory", Value::map({{"search_base", slapd.base}})},
                                       {"vesk", sim->veskBranch()},
                                       {"behaviour", behaviour.clone()},
                                       {"mapping", mapping.clone()}});
    // StartTLS is off because the shared directory server is started without TLS. The connection
    // is a local of this method and outlives the generator below, which keeps a reference to it.
    auto connection = ldap::directoryConnection(slapd.url, slapd.userDn, slapd.userPassword,
                                                vdc::settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
    return runSynchronisation(vdc::settings::readSettings(settings), {.searchBase = slapd.base, .filter = filter}, "clients", exitOnError, *connection,
                       elements(*connection, settings["mapping"], slapd.base, filter)).status;
  }

  // A coroutine, so its body runs while the synchronisation pulls entries, after the call
  // expression has returned. The mapping, base and query are taken by value to live in the
  // coroutine's frame; references to temporaries would dangle by then. The connection is a
  // reference, and the caller must keep it alive until the generator is gone.
  Generator<ldap::Element> elements(ldap::DirectoryConnection& connection, Value mapping_, std::string base,
                            std::string query) {
    // Must stay ahead of the search itself: the tests read the flag to prove that a run failed
    // before it asked for any entry.
    searched = true;
    for (ldap::Element& element : ldap::readElements(connection, base, query, vdc::settings::ComputerAttributes::fromMapping(mapping_), "dn")) co_yield std::move(element);
  }

  void runEndingWithStatus1() {
    test::expectExitStatus1([&] { return runWithStatus(); });
  }

  // Asks the simulator again at each call, so the answer covers what it has recorded since
  // startServer or the last clearRequests. To look at one run of several, clear the requests
  // before that run.
  Value requests() const { return sim->requestObjects(); }
  Lines methods() const { return test::methodsOf(requests()); }
  // The method names of the writing requests. A refused request counts as well, since it was sent;
  // backend_exit does not, which is why a dry run can expect an empty list here and still find the
  // exit call at the end of methods.
  Lines writes() const { return test::writesOf(requests()); }
  // The writing requests in a readable form, in order.
  Lines changes() const { return test::changesOf(requests()); }

  // What a run with updates leaves behind, to compare the two modes.
  struct UpdateOutcome {
    std::string failure;  // kind and message; empty when the run ended well
    Lines updates;        // the params of each host_insertObject
    // The server's whole state as text after the run, also when the run failed partway.
    std::string state;
    Lines comparisons;  // with the log on: the update's and the attribute reader's lines
    bool operator==(const UpdateOutcome&) const = default;
  };

  // One run with updates on a server of its own, its result gathered for comparison. It leaves
  // update_existing_clients and send_only_changes set in behaviour, but sets both anew at each
  // call, so calls with different arguments can follow one another. A Failure becomes part of the
  // outcome; any other exception passes through and fails the test.
  UpdateOutcome runWithUpdates(const std::string& state, bool sendOnlyChanges, bool withLog) {
    startServer(state);
    behaviour.mutableMap().set("update_existing_clients", true);
    behaviour.mutableMap().set("send_only_changes", sendOnlyChanges);
    // Optional because the presence of a capture is itself part of what is tested. When it is
    // wanted, it has to exist before the run starts, and it lasts until the outcome has been
    // built.
    std::optional<test::LogCapture> log;
    if (withLog) log.emplace();
    UpdateOutcome out;
    try {
      run();
    } catch (const Failure& e) {
      out.failure = std::string(e.kind()) + ": " + e.what();
    }
    // Held in a local so that the list stays alive while the loop walks through it.
    const Value recorded = requests();
    for (const Value& r : recorded.asList())
      if (r["method"] == Value("host_insertObject")) out.updates.push_back(r["params"].quotedText());
    out.state = sim->state().quotedText();
    if (log) {
      // Keeps only the lines about comparing fields, which have to be alike in both modes. Other
      // log lines may differ between the modes, for instance because they send different queries.
      for (const std::string& line : log->lines())
        if (line.find("Comparing") != std::string::npos || line.find("Difference") != std::string::npos ||
            line.find("DEBUG No '") != std::string::npos)
          out.comparisons.push_back(line);
    }
    return out;
  }
};

// The groups come from the units in the DN: PC01 sits in Räume below Schule, so schule is created
// in clients and raeume in schule before the assignment. PC02 finds both groups there and needs
// only its assignment, LAB1 adds just lab below the existing schule, and boss gets office directly
// below the root.
TEST_F(RunTest, WritingRunCreatesClientsGroupsAndAssignmentsInOrder) {
  startServer();
  run();
  const Lines all = methods();
  // Guards the iterator arithmetic below: five opening queries and at least the exit call. Only
  // the first five and the last method are compared, since the writes in between are checked
  // through changes.
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(Lines(all.begin(), all.begin() + 5),
            (Lines{"group_getObjects", "host_getIdents", "host_getIdents", "objectToGroup_getObjects",
                   "group_getObjects"}));
  EXPECT_EQ(all.back(), "backend_exit");
  EXPECT_EQ(changes(), (Lines{"client pc01.example.org", "group schule in clients", "group raeume in schule",
                              "assign pc01.example.org to raeume", "client pc02.example.org",
                              "assign pc02.example.org to raeume", "client lab1.example.org",
                              "group lab in schule", "assign lab1.example.org to lab",
                              "client boss.office.example.org", "group office in clients",
                              "assign boss.office.example.org to office"}));
  const Value state = sim->state();
  EXPECT_EQ(state["hosts"].asList().size(), 4u);
  // The one-time password arrives at the server, and umlauts travel escaped.
  bool otpSeen = false;
  // The flag stays false both when pc02 is missing and when its password differs, so either case
  // fails the test.
  for (const Value& h : state["hosts"].asList())
    if (h["id"] == Value("pc02.example.org")) otpSeen = h.get("oneTimePassword") == Value("very-secret-otp");
  EXPECT_TRUE(otpSeen);
}

// Updates are on, yet no host_insertObject is expected, because the first run left every compared
// field equal to the directory. The assignments are still sent again in this mode;
// SendOnlyChangesOverAnUnchangedDirectoryReadsAndSendsNothingElse shows the mode that leaves them
// out.
TEST_F(RunTest, SecondRunOverAnUnchangedDirectorySendsOnlyQueriesAssignmentsAndExit) {
  startServer();
  behaviour.mutableMap().set("update_existing_clients", true);
  run();
  // Drops the first run's creations from the record; otherwise they would show up in changes
  // below.
  sim->clearRequests();
  run();
  EXPECT_EQ(changes(), (Lines{"assign pc01.example.org to raeume", "assign pc02.example.org to raeume",
                              "assign lab1.example.org to lab", "assign boss.office.example.org to office"}));
  EXPECT_EQ(methods().back(), "backend_exit");
}

TEST_F(RunTest, DryRunSendsQueriesAndTheExitCallOnly) {
  startServer();
  dryRun = true;
  // The dry run prints its report on standard output, so the capture must surround the run.
  testing::internal::CaptureStdout();
  run();
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(methods().back(), "backend_exit");
  // The second client of the room finds the groups the first one would create.
  std::size_t creations = 0;
  // Counts the occurrences: each hit moves the position one character on, so the next find starts
  // behind the start of the last hit, and npos ends the loop. PC01 and PC02 share the room, so a
  // run that forgot its planned groups would report "raeume" twice.
  for (std::size_t pos = 0; (pos = report.find("Creating group \"raeume\"", pos)) != std::string::npos; ++pos)
    ++creations;
  EXPECT_EQ(creations, 1u) << report;
  EXPECT_EQ(report.find("very-secret-otp"), std::string::npos) << "one-time passwords stay hidden";
}

// Unlike a dry run, this needs no report on standard output; the queries and the exit call are
// still sent, only the writing requests stay out.
TEST_F(RunTest, WithoutWriteSwitchNothingIsWritten) {
  startServer();
  behaviour.mutableMap().set("write_changes_to_vesk", false);
  run();
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(methods().back(), "backend_exit");
}

TEST_F(RunTest, ExistingClientIsUpdatedAndAbsentClientLosesItsGroup) {
  // pc01 differs from the directory only in its description, and it is in no group yet. The client
  // gone is in two groups: "old" lies below the root group and "outside" does not, so the clean-up
  // may remove just the first assignment.
  startServer(R"({"hosts": [{"id": "pc01.example.org", "description": "Old text", "ipAddress": "10.1.0.1",
                             "oneTimePassword": null},
                            {"id": "gone.example.org"}],
                 "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"},
                            {"id": "outside"}],
                 "objectToGroups": [{"groupId": "outside", "objectId": "gone.example.org"},
                                    {"groupId": "old", "objectId": "gone.example.org"}]})");
  behaviour.mutableMap().set("update_existing_clients", true);
  run();
  const Lines c = changes();
  ASSERT_FALSE(c.empty());
  EXPECT_EQ(Lines(c.begin(), c.begin() + 4), (Lines{"group schule in clients", "group raeume in schule",
                                                    "assign pc01.example.org to raeume",
                                                    "host_insertObject pc01.example.org"}));
  // The clean-up comes after the clients have been handled, so its one removal is the last change.
  // A removal from "outside" would appear here if the clean-up looked beyond the root group.
  EXPECT_EQ(c.back(), "unassign gone.example.org from old");
  const Value state = sim->state();
  for (const Value& h : state["hosts"].asList()) {
    if (h["id"] == Value("pc01.example.org")) {
      EXPECT_EQ(h["description"], Value("Front desk"));
    }
  }
}

TEST_F(RunTest, StrategyValueChoosesTheHandlerTrimmedButTheDnCleanUpOnlyWhenExact) {
  const char* const state = R"({"hosts": [{"id": "gone.example.org"}],
                               "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
                               "objectToGroups": [{"groupId": "old", "objectId": "gone.example.org"}]})";
  struct Case {
    const char* strategy;
    bool cleanedUp;
  };
  // All three values assign clients to groups by DN, so the lists agree up to boss's assignment.
  // With the exact "dn" one more change follows, the removal of the absent client; for "DN" and
  // "other" the assignment of boss stays last.
  for (const Case& c : {Case{"dn", true}, Case{"DN", false}, Case{"other", false}}) {
    SCOPED_TRACE(c.strategy);
    startServer(state);
    behaviour.mutableMap().set("group_handling", c.strategy);
    run();
    EXPECT_EQ(changes().back(), c.cleanedUp ? "unassign gone.example.org from old"
                                            : "assign boss.office.example.org to office");
    EXPECT_EQ(methods().back(), "backend_exit");
  }
  // Blanks around the name still select the UCS@school strategy (no group
  // actions for the clients, no schools here), but no clean-up.
  startServer(state);
  behaviour.mutableMap().set("group_handling", " UCSatSchool ");
  run();
  EXPECT_EQ(changes(), (Lines{"client pc01.example.org", "client pc02.example.org", "client lab1.example.org",
                              "client boss.office.example.org"}));
}

TEST_F(RunTest, EmptyGroupsBelowTheRootAreDeleted) {
  // "empty" holds no client but does hold the group "deeper". Both are expected to go, so a group
  // whose only content is another empty group counts as empty too.
  startServer(R"({"groups": [{"id": "clients"}, {"id": "empty", "parentGroupId": "clients"},
                             {"id": "deeper", "parentGroupId": "empty"}]})");
  behaviour.mutableMap().set("delete_empty_groups", true);
  run();
  const Lines c = changes();
  ASSERT_GE(c.size(), 2u);
  // Compared as a set, because this test leaves the order of the two deletions open. The location
  // and clean-up test further down pins the order.
  EXPECT_EQ(std::set<std::string>(c.end() - 2, c.end()),
            (std::set<std::string>{"delete group empty", "delete group deeper"}));
}

TEST_F(RunTest, GroupDescriptionsFromTheDirectory) {
  startServer();
  behaviour.mutableMap().set("group_description", "directory");
  run();
  const Value groups = sim->state()["groups"];
  std::map<std::string, std::string> descriptions;
  // A group that is missing on the server leaves no entry in the map, so the lookups below yield
  // an empty text and the comparison fails. The two values of Lab, "Lab" and "-rooms", are joined
  // without a separator and give "Lab-rooms".
  for (const Value& g : groups.asList()) descriptions[g["id"].asString()] = g.get("description").plainText();
  // Each group its own unit's description (its values joined), whatever
  // became of the unit's name (umlauts) on the way to the group.
  EXPECT_EQ(descriptions["schule"], "The school");
  EXPECT_EQ(descriptions["raeume"], "All rooms");
  EXPECT_EQ(descriptions["lab"], "Lab-rooms");
  EXPECT_EQ(descriptions["office"], "Office unit");
}

TEST_F(RunTest, MissingRootGroupEndsTheRunBeforeAnySearch) {
  startServer(R"({"groups": []})");
  try {
    run();
    FAIL() << "expected a failure";
  } catch (const ValueFailure& e) {
    EXPECT_STREQ(e.what(), "Group with id 'clients' not found in vesk.");
  }
  // The generator was already made and passed to the run, but nobody pulled an entry from it. The
  // single recorded method shows that the run also stopped before its other opening queries and
  // sent no exit call.
  EXPECT_FALSE(searched);
  EXPECT_EQ(methods(), (Lines{"group_getObjects"}));
}

TEST_F(RunTest, RefusedActionWithExitOnErrorEndsTheRunWithoutExitCall) {
  startServer();
  sim->addFault(Value::map({{"method", "group_insertObject"}, {"kind", "error_text"}, {"message", "no room"}}));
  try {
    run(true);
    FAIL() << "expected a failure";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "Call to vesk failed: no room");
  }
  // The first client is created, then its first group "schule" is refused. Nothing follows:
  // neither the group raeume nor an assignment nor the second client.
  EXPECT_EQ(writes(), (Lines{"host_createVeskClient", "group_insertObject"}));
  EXPECT_NE(methods().back(), "backend_exit");
}

TEST_F(RunTest, AnswerOfTheWrongShapeFailsTheRun) {
  startServer();
  // The fault sits on the fourth opening query, which comes before the search. The answer is not
  // in the expected format at all, and the test leaves open which exception reports that.
  sim->addFault(Value::map({{"method", "objectToGroup_getObjects"}, {"kind", "raw"}, {"body", "<html>oops</html>"}}));
  EXPECT_ANY_THROW(run());
  EXPECT_FALSE(searched);
  EXPECT_TRUE(writes().empty());
}

// The request texts of a steady-state run (a second run with updates over
// an unchanged directory), for comparing settings.
Lines steadyStateRequests(RunTest& t) {
  // A new server at each call, so the first run always has everything to create and the second
  // finds it done. The settings are those the caller has put into the fixture at that moment.
  t.startServer();
  t.run();
  t.sim->clearRequests();
  t.run();
  Lines texts;
  const Value recorded = t.sim->requests();
  // The full text of each request, not only its method, so a difference in the parameters is
  // noticed as well.
  for (const Value& r : recorded.asList()) texts.push_back(r["text"].asString());
  return texts;
}

TEST_F(RunTest, SendOnlyChangesOffFalseOrNullSendsTheSameRequests) {
  behaviour.mutableMap().set("update_existing_clients", true);
  // Has to be taken before the loop, because the loop puts send_only_changes into behaviour and
  // nothing takes it out again.
  const Lines absent = steadyStateRequests(*this);
  for (const Value& off : {Value(false), Value()}) {
    SCOPED_TRACE(off.quotedText());
    behaviour.mutableMap().set("send_only_changes", off);
    EXPECT_EQ(steadyStateRequests(*this), absent);
  }
}

TEST_F(RunTest, SendOnlyChangesOverAnUnchangedDirectoryReadsAndSendsNothingElse) {
  behaviour.mutableMap().set("update_existing_clients", true);
  // The first run fills the server without send_only_changes; only the second uses it. Hence the
  // second run also has to cope with a state that the default mode produced.
  startServer();
  run();
  const Value before = sim->state();
  sim->clearRequests();
  behaviour.mutableMap().set("send_only_changes", true);
  run();
  // No assignment again, no re-read of the groups, one query for all hosts, whole.
  EXPECT_EQ(methods(), (Lines{"group_getObjects", "host_getIdents", "host_getIdents", "objectToGroup_getObjects",
                              "group_getObjects", "host_getObjects", "backend_exit"}));
  // The hosts whole, so that an update needs no query of its own.
  EXPECT_EQ(requests()[5]["params"].quotedText(), "[None, {'type': 'VeskClient'}]");
  EXPECT_EQ(sim->state().quotedText(), before.quotedText());
}

TEST_F(RunTest, SendOnlyChangesReadsTheGroupsAgainOnlyAfterSentCreations) {
  startServer();
  run();
  const Value defaultState = sim->state();
  // The same empty start as for the default run, so that the two end states can be compared as
  // text.
  startServer();
  behaviour.mutableMap().set("send_only_changes", true);
  run();
  EXPECT_EQ(sim->state().quotedText(), defaultState.quotedText()) << "the same end state as a default run";
  // After pc01 (schule, raeume), lab1 (lab) and boss (office); not after pc02.
  const Lines all = methods();
  EXPECT_EQ(std::count(all.begin(), all.end(), "group_getObjects"), 2 + 3);
  // The 8 writes are four clients and the groups schule, raeume, lab and office. Together with the
  // 5 opening queries, 1 call for all assignments, 3 re-reads and 1 exit call that makes 18
  // requests.
  EXPECT_EQ(all.size(), 5 + 8 + 1 + 3 + 1u)
      << "the first queries, 8 writes, the 4 assignments in one call, 3 re-reads and the exit call";
}

TEST_F(RunTest, SendOnlyChangesDryRunReportsEachMissingGroupOnce) {
  startServer();
  dryRun = true;
  behaviour.mutableMap().set("send_only_changes", true);
  testing::internal::CaptureStdout();
  run();
  const std::string report = testing::internal::GetCapturedStdout();
  // Nothing is created in a dry run, so reading the groups again could not reveal the planned
  // ones. The run has to remember them itself, or PC02 would list "raeume" a second time.
  std::size_t creations = 0;
  for (std::size_t pos = 0; (pos = report.find("Creating group \"raeume\"", pos)) != std::string::npos; ++pos)
    ++creations;
  EXPECT_EQ(creations, 1u) << report;
  EXPECT_NE(report.find("Create  4 clients and 4 groups.\n0 clients removed from group.\nAdding 4 clients"),
            std::string::npos)
      << report;
  const Lines all = methods();
  EXPECT_EQ(std::count(all.begin(), all.end(), "group_getObjects"), 2) << "nothing sent, nothing re-read";
}

TEST_F(RunTest, SendOnlyChangesUpdatesFromTheOneHostQueryAsADefaultRunDoes) {
  // boss has the id of a depot: not among the clients' objects, read on its own.
  const char* const state = R"({"hosts": [{"id": "pc01.example.org", "description": "Old text", "ipAddress": "10.1.0.1",
                                          "oneTimePassword": null},
                                         {"id": "pc02.example.org", "description": null, "ipAddress": null,
                                          "oneTimePassword": "very-secret-otp"},
                                         {"id": "boss.office.example.org", "type": "VeskDepotserver",
                                          "description": "Boss PC", "ipAddress": null, "oneTimePassword": null}],
                               "groups": [{"id": "clients"}]})";
  behaviour.mutableMap().set("update_existing_clients", true);
  startServer(state);
  run();
  const Value defaultState = sim->state();
  const Lines defaultChanges = changes();
  startServer(state);
  behaviour.mutableMap().set("send_only_changes", true);
  run();
  EXPECT_EQ(sim->state().quotedText(), defaultState.quotedText());
  // The same changes; the assignments come last, in one call.
  Lines sentChanges = changes();
  Lines expected = defaultChanges;
  // The default mode mixes the assignments with the other changes while this mode sends them at
  // the end. Sorting both lists compares what was changed without regard to the order.
  std::sort(sentChanges.begin(), sentChanges.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sentChanges, expected);
  Lines hostQueries;
  const Value recorded = requests();
  for (const Value& r : recorded.asList())
    if (r["method"] == Value("host_getObjects")) hostQueries.push_back(r["params"].quotedText());
  // The clients' hosts come whole, so pc01's update needs no query of its
  // own; the depot's host is read on its own.
  EXPECT_EQ(hostQueries,
            (Lines{"[None, {'type': 'VeskClient'}]", "[None, {'id': 'boss.office.example.org'}]"}));
}

// Sending only changes, a client whose fields all stay is not said to be
// updated; the one that changes says which field, and how.
TEST_F(RunTest, SendOnlyChangesSaysWhichClientsAreUpToDate) {
  // Only pc01 and pc02 exist beforehand. lab1 and boss are created by the run, so they appear
  // neither as updated nor as up to date, and each of the two lists below has exactly one line.
  startServer(R"({"hosts": [{"id": "pc01.example.org", "description": "Old text", "ipAddress": "10.1.0.1",
                             "oneTimePassword": null},
                            {"id": "pc02.example.org", "description": null, "ipAddress": null,
                             "oneTimePassword": "very-secret-otp"}],
                  "groups": [{"id": "clients"}]})");
  behaviour.mutableMap().set("update_existing_clients", true);
  behaviour.mutableMap().set("send_only_changes", true);
  test::LogCapture log;
  run();
  EXPECT_EQ(log.linesWith("Updating existing host"), Lines{"INFO Updating existing host 'pc01.example.org'"});
  EXPECT_EQ(log.linesWith("is up to date"), Lines{"DEBUG Client 'pc02.example.org' is up to date"});
  EXPECT_EQ(log.linesWith("NOTICE Updated client"),
            Lines{"NOTICE Updated client pc01.example.org: description 'Old text' \u2192 'Front desk'"});
  // pc02's password was compared in this run, so the log is searched to make sure that its value
  // does not appear even at debug level.
  EXPECT_EQ(log.text().find("very-secret-otp"), std::string::npos);
}

TEST_F(RunTest, SendOnlyChangesComparesUpdatesAndFailsAsTheDefaultMode) {
  struct Case {
    const char* name;
    const char* pc01;
    bool updated;
    bool fails;
  };
  // Only pc01 exists on the server in each case. The third one lacks ipAddress, which the mapping
  // compares, and there the run is expected to fail in both modes rather than treat the member as
  // null. "notes" is not in the mapping, so it shows whether an update keeps members it knows
  // nothing about.
  const Case cases[] = {
      // Read whole: the update carries the member it does not compare.
      {"changed", R"({"id": "pc01.example.org", "description": "Old text", "ipAddress": "10.1.0.1",
                     "oneTimePassword": null, "notes": "kept"})", true, false},
      {"unchanged", R"({"id": "pc01.example.org", "description": "Front desk", "ipAddress": "10.1.0.1",
                       "oneTimePassword": null, "notes": "kept"})", false, false},
      {"without a compared member", R"({"id": "pc01.example.org", "description": "Front desk",
                                       "oneTimePassword": null})", false, true},
  };
  for (const Case& c : cases) {
    const std::string state = std::string(R"({"hosts": [)") + c.pc01 + R"(], "groups": [{"id": "clients"}]})";
    // Without the log the answers are read piece by piece; with it, whole.
    for (const bool withLog : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withLog ? ", with the log" : ""));
      const UpdateOutcome byDefault = runWithUpdates(state, false, withLog);
      // Compares the failure text, the updates, the end state and the comparison lines at once.
      // The lines after this one then check the default outcome against the case, so two modes
      // that were wrong in the same way would still be noticed.
      EXPECT_EQ(runWithUpdates(state, true, withLog), byDefault);
      EXPECT_EQ(byDefault.updates.size(), c.updated ? 1u : 0u);
      if (c.updated) {
        EXPECT_NE(byDefault.updates[0].find("'notes': 'kept'"), std::string::npos);
      }
      EXPECT_EQ(!byDefault.failure.empty(), c.fails) << byDefault.failure;
      // The comparison lines have to be there with a capture, also in the failing case, and absent
      // without one. Otherwise the equality above could hold just because both lists were empty.
      EXPECT_EQ(byDefault.comparisons.empty(), !withLog);
    }
  }
}

// The clean-up and location settings that sites turn on, in both modes: the
// same end state (records in any order), the same groups deleted in the same
// order, and, sending only changes, only what changes.
TEST_F(RunTest, SendOnlyChangesWithLocationAndCleanUpEndsAsTheDefaultMode) {
  // pc01 and pc02 are found where the directory has them; lab1 sits in a
  // group of the wrong unit and outside the root; boss has the id of a depot
  // (a host that is no client); gone has left the directory.
  const std::string state = R"({"hosts": [{"id": "pc01.example.org", "description": "Front desk",
                                           "ipAddress": "10.1.0.1", "oneTimePassword": null},
                                          {"id": "pc02.example.org", "description": null, "ipAddress": null,
                                           "oneTimePassword": "very-secret-otp"},
                                          {"id": "lab1.example.org", "description": "old", "ipAddress": null,
                                           "oneTimePassword": null, "notes": "kept"},
                                          {"id": "boss.office.example.org", "type": "VeskDepotserver",
                                           "networkAddress": "10.9.0.0/16", "description": "Depot",
                                           "ipAddress": null, "oneTimePassword": null},
                                          {"id": "gone.example.org"}],
                                "groups": [{"id": "clients"}, {"id": "schule", "parentGroupId": "clients"},
                                           {"id": "raeume", "parentGroupId": "schule"},
                                           {"id": "wrong", "parentGroupId": "clients"},
                                           {"id": "empty", "parentGroupId": "clients"},
                                           {"id": "deeper", "parentGroupId": "empty"},
                                           {"id": "a-empty", "parentGroupId": "clients"},
                                           {"id": "outside"}],
                                "objectToGroups": [{"groupId": "raeume", "objectId": "pc01.example.org"},
                                                   {"groupId": "outside", "objectId": "pc02.example.org"},
                                                   {"groupId": "raeume", "objectId": "pc02.example.org"},
                                                   {"groupId": "outside", "objectId": "lab1.example.org"},
                                                   {"groupId": "wrong", "objectId": "lab1.example.org"},
                                                   {"groupId": "wrong", "objectId": "gone.example.org"}]})";
  for (const char* setting : {"update_existing_clients", "prefer_location_from_directory", "delete_empty_groups"})
    behaviour.mutableMap().set(setting, true);
  struct Outcome {
    std::string state;
    Lines deletions;  // group deletions, in order
    Lines changes;
  };
  // Starts a new server for each mode. After both calls, sim therefore belongs to the run with
  // send_only_changes, and that setting stays on; the request counts and the third run below
  // depend on this.
  auto runIn = [&](bool onlyChanges) {
    behaviour.mutableMap().set("send_only_changes", onlyChanges);
    startServer(state);
    run();
    // The modes may create records in a different order, so the state is sorted before it is
    // compared. The deletions keep their order, because that has to be the same.
    Outcome out{test::sortedState(sim->state()), {}, changes()};
    for (const std::string& change : out.changes)
      if (change.rfind("delete group", 0) == 0) out.deletions.push_back(change);
    return out;
  };
  const Outcome byDefault = runIn(false);
  const Outcome onlyChanges = runIn(true);
  EXPECT_EQ(onlyChanges.state, byDefault.state);
  EXPECT_EQ(onlyChanges.deletions, byDefault.deletions);
  // "wrong" is not empty at the start: it loses lab1, which moves to its proper unit, and gone,
  // which is cleaned up. "deeper" goes before "empty", which contains it. "outside" stays, being
  // no part of the tree below the root.
  EXPECT_EQ(byDefault.deletions,
            (Lines{"delete group a-empty", "delete group deeper", "delete group empty", "delete group wrong"}));
  // Only lab1 moves; pc01 and pc02 keep their assignments; the clean-up is
  // worked out without a query per group.
  EXPECT_EQ(onlyChanges.changes,
            (Lines{"group lab in schule", "unassign lab1.example.org from wrong", "host_insertObject lab1.example.org",
                   "group office in clients", "host_insertObject boss.office.example.org", "assign lab1.example.org to lab",
                   "assign boss.office.example.org to office", "unassign gone.example.org from wrong",
                   "delete group a-empty", "delete group deeper", "delete group empty", "delete group wrong"}));
  const Lines all = methods();
  EXPECT_EQ(std::count(all.begin(), all.end(), "objectToGroup_getObjects"), 1);
  EXPECT_EQ(std::count(all.begin(), all.end(), "group_getObjects"), 2 + 2) << "after the two sent group creations";

  // The next run over the unchanged directory leaves the server as it is.
  sim->clearRequests();
  // Taken after the run that sends only changes; the next run has to find nothing to do in a state
  // which that mode itself produced.
  const Value before = sim->state();
  run();
  EXPECT_EQ(writes(), Lines{});
  EXPECT_EQ(sim->state().quotedText(), before.quotedText());
  // The first queries, the clients' hosts, the depot's host read on its own, the exit call.
  EXPECT_EQ(methods().size(), 5 + 1 + 1 + 1u);
}

// Three clients on the server that the directory no longer has, as after a
// changed search base: every one of them counts as absent.
const char* const kThreeAbsentClients =
    R"({"hosts": [{"id": "gone1.example.org"}, {"id": "gone2.example.org"}, {"id": "gone3.example.org"}],
        "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
        "objectToGroups": [{"groupId": "old", "objectId": "gone1.example.org"},
                           {"groupId": "old", "objectId": "gone2.example.org"},
                           {"groupId": "old", "objectId": "gone3.example.org"}]})";

TEST_F(RunTest, AbsentClientsWithinTheLimitAreCleanedUpAsWithoutOne) {
  // The unset case comes first, because a limit once set stays in behaviour. The value 3 equals
  // the number of absent clients, so reaching the limit is still allowed; only exceeding it stops
  // the clean-up.
  for (const Value& limit : {Value(), Value(3), Value("100%")}) {
    SCOPED_TRACE(limit.quotedText());
    startServer(kThreeAbsentClients);
    behaviour.mutableMap().set("delete_empty_groups", true);
    if (!limit.isNull()) behaviour.mutableMap().set("max_absent_clients", limit);
    run();
    const Lines c = changes();
    ASSERT_GE(c.size(), 4u);
    // "old" becomes empty only through the three removals, so its deletion has to follow them.
    EXPECT_EQ(Lines(c.end() - 4, c.end()),
              (Lines{"unassign gone1.example.org from old", "unassign gone2.example.org from old",
                     "unassign gone3.example.org from old", "delete group old"}));
  }
}

TEST_F(RunTest, MoreAbsentClientsThanTheLimitSkipTheCleanUpAndEndWithStatus1) {
  // 3 of the 7 clients the server holds once the directory's 4 are made.
  for (const Value& limit : {Value(2), Value("40%"), Value("42.8%")}) {
    SCOPED_TRACE(limit.quotedText());
    startServer(kThreeAbsentClients);
    behaviour.mutableMap().set("delete_empty_groups", true);
    behaviour.mutableMap().set("max_absent_clients", limit);
    runEndingWithStatus1();
    // Allows only creations and assignments. Removals begin with "unassign" and deletions with
    // "delete", so this also proves that the empty groups are left alone when the clean-up is
    // skipped.
    for (const std::string& change : changes())
      EXPECT_TRUE(change.starts_with("client ") || change.starts_with("assign ") || change.starts_with("group "))
          << change;
    EXPECT_EQ(methods().back(), "backend_exit");
  }
}

TEST_F(RunTest, DryRunReportsThatTheCleanUpWouldBeSkipped) {
  startServer(kThreeAbsentClients);
  // The report still counts 3 of 7 although the dry run creates nothing: the four clients it would
  // create are part of the total, so it announces the same verdict as a real run.
  behaviour.mutableMap().set("max_absent_clients", 1);
  dryRun = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(runWithStatus(), 1);
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_NE(report.find("The clean-up would be skipped: 3 of 7 clients on the server are absent from the "
                        "directory, more than behaviour.max_absent_clients allows (1); the clean-up is skipped."),
            std::string::npos)
      << report;
  EXPECT_TRUE(writes().empty());
  EXPECT_EQ(methods().back(), "backend_exit");
}

// A filter that matches nothing (a typo, a changed objectClass, an account
// that lost its read rights) must not strip the server: the clean-up is
// skipped unless the limit allows every client it would change.
TEST_F(RunTest, ASearchThatFindsNoComputerSkipsTheCleanUpUnlessAllowed) {
  filter = "(objectClass=nothingLikeThis)";
  behaviour.mutableMap().set("delete_empty_groups", true);
  // With no entry found the message differs from the ordinary one about the limit: it names the
  // search base and the filter, and counts the assignments as well as the clients that would be
  // affected.
  const std::string error =
      "ERROR The search for computers below 'dc=example,dc=org' with the filter '(objectClass=nothingLikeThis)' "
      "found no entry, yet the clean-up would remove 3 group assignments of 3 clients; it is skipped. Check the "
      "search base, the filter and the account's read rights. If the directory really holds no computers, allow "
      "it for one run with behaviour.max_absent_clients: \"100%\".";
  const Lines cleanedUp = {"unassign gone1.example.org from old", "unassign gone2.example.org from old",
                           "unassign gone3.example.org from old", "delete group old"};
  struct Case {
    Value limit;  // null: not set
    bool allowed;
  };
  // No client is created here, so the three absent ones are all the server has: "50%" allows 1.5
  // of 3 and is exceeded, while 3 and "100%" cover them. Unlike in a run that finds computers, a
  // missing limit stops the clean-up too. The unset case has to come first, as the limit stays in
  // behaviour afterwards.
  for (const Case& c : {Case{Value(), false}, Case{2, false}, Case{"50%", false}, Case{3, true},
                        Case{"100%", true}}) {
    SCOPED_TRACE(c.limit.quotedText());
    startServer(kThreeAbsentClients);
    if (!c.limit.isNull()) behaviour.mutableMap().set("max_absent_clients", c.limit);
    test::LogCapture log;
    if (c.allowed) {
      run();
      // The whole list, not just its end: with nothing found, the clean-up is all that the run
      // changes.
      EXPECT_EQ(changes(), cleanedUp);
      EXPECT_TRUE(log.linesWith("ERROR").empty()) << log.text();
    } else {
      runEndingWithStatus1();
      EXPECT_EQ(changes(), Lines{});
      EXPECT_EQ(log.linesWith("ERROR"), Lines{error});
    }
    EXPECT_EQ(methods().back(), "backend_exit");
  }

  // A dry run says so in its report.
  behaviour.mutableMap().erase("max_absent_clients");
  startServer(kThreeAbsentClients);
  dryRun = true;
  testing::internal::CaptureStdout();
  runEndingWithStatus1();
  const std::string report = testing::internal::GetCapturedStdout();
  // The report carries the message without its log level; substr(6) cuts off "ERROR " with its
  // blank.
  EXPECT_NE(report.find("The clean-up would be skipped: " + error.substr(6) + "\n"), std::string::npos) << report;
  EXPECT_EQ(methods().back(), "backend_exit");
}

TEST_F(RunTest, ASearchThatFindsNoComputerCleansUpWhenNoClientWouldChange) {
  // The absent client lost its assignment in an earlier run; only the empty group is left.
  startServer(R"({"hosts": [{"id": "gone.example.org"}],
                 "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
                 "objectToGroups": [{"groupId": "outside", "objectId": "gone.example.org"}]})");
  filter = "(objectClass=nothingLikeThis)";
  behaviour.mutableMap().set("delete_empty_groups", true);
  // No limit is set and the search finds nothing, which would normally stop the clean-up. The only
  // assignment left is not below the root, though, so no client would change and the run ends with
  // status 0, deleting the empty group.
  run();
  EXPECT_EQ(changes(), Lines{"delete group old"});
}

// The brake counts the clients that the clean-up would change: a client whose
// assignment an earlier run removed does not trip it on every later run.
TEST_F(RunTest, TheBrakeCountsOnlyClientsTheCleanUpWouldChange) {
  startServer(R"({"hosts": [{"id": "gone.example.org"}],
                 "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}, {"id": "outside"}],
                 "objectToGroups": [{"groupId": "outside", "objectId": "gone.example.org"},
                                    {"groupId": "old", "objectId": "gone.example.org"}]})");
  test::LogCapture log;
  // 1: the one absent client is more than 5% of the server's five clients
  // once the directory's four are made.
  behaviour.mutableMap().set("max_absent_clients", "5%");
  // The three runs share one server, as each step needs the state the one before left. This first
  // run creates the directory's four clients, so the share is 1 of 5, or 20 percent, well above 5.
  runEndingWithStatus1();
  EXPECT_EQ(log.linesWith("ERROR"),
            Lines{"ERROR 1 of 5 clients on the server are absent from the directory, more than "
                  "behaviour.max_absent_clients allows (5%); the clean-up is skipped. Check the search base, the "
                  "filter and the account's read rights, or raise the limit. The clean-up would change "
                  "'gone.example.org'. To let it through for one run: --max-absent-clients 100%."});
  // 2: allowed for one run, the clean-up removes its assignment below the root group.
  behaviour.mutableMap().set("max_absent_clients", "100%");
  sim->clearRequests();
  run();
  EXPECT_EQ(changes(), Lines{"unassign gone.example.org from old"});
  // 3: back at 5%, nothing is left to change, and the run ends well.
  behaviour.mutableMap().set("max_absent_clients", "5%");
  log.clear();
  sim->clearRequests();
  // The client gone is still on the server and still in "outside", but the clean-up has nothing
  // left to take from it. Counting mere absence would give 20 percent again and status 1.
  run();
  EXPECT_EQ(changes(), Lines{});
  EXPECT_TRUE(log.linesWith("ERROR").empty()) << log.text();
  EXPECT_EQ(methods().back(), "backend_exit");
}

// Switches written as texts that say "off" are off; each is warned about.
TEST_F(RunTest, SwitchesWrittenAsTextsThatSayOffAreOff) {
  startServer(kThreeAbsentClients);
  behaviour.mutableMap().set("write_changes_to_vesk", "false");
  // Were the text taken as true because it is not empty, a dry-run report would be printed, which
  // the check of standard output below would catch.
  dryRun = "off";
  settings::beginWarningsOfRun();
  test::LogCapture log;
  testing::internal::CaptureStdout();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no dry-run report";
  EXPECT_EQ(writes(), Lines{});
  EXPECT_EQ(log.linesWith("WARNING The setting"),
            (Lines{"WARNING The setting 'behaviour -> write_changes_to_vesk' is the text 'false', which is taken as "
                   "false; write it without quotes, as write_changes_to_vesk: false",
                   "WARNING The setting 'dry_run' is the text 'off', which is taken as false; write it without "
                   "quotes, as dry_run: false"}));
}

/// The summary lines of a capture (the NOTICE lines of phases and the run),
/// the run's seconds as "S".
Lines summaryLines(const test::LogCapture& log) {
  Lines lines;
  for (const std::string& line : log.linesWith("NOTICE ")) {
    if (!line.starts_with("NOTICE Phase ") && !line.starts_with("NOTICE Run summary")) continue;
    // Replaces the varying run time at the end of the line, so ", 0.3 s." becomes ", S s.". The
    // phase lines carry no time and pass unchanged.
    lines.push_back(std::regex_replace(line, std::regex(", [0-9]+\\.[0-9] s\\.$"), ", S s."));
  }
  return lines;
}

/// The change lines of a capture: the NOTICE lines but the summary's.
Lines changeLines(const test::LogCapture& log) {
  // The counterpart of summaryLines: each NOTICE line of a capture ends up in exactly one of the
  // two lists, so both have to use the same two prefixes.
  Lines lines;
  for (const std::string& line : log.linesWith("NOTICE "))
    if (!line.starts_with("NOTICE Phase ") && !line.starts_with("NOTICE Run summary")) lines.push_back(line);
  return lines;
}

TEST_F(RunTest, WritingRunLogsALineForEachPhaseThatSentActionsAndOneForTheRun) {
  startServer(R"({"hosts": [{"id": "gone.example.org"}],
                 "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
                 "objectToGroups": [{"groupId": "old", "objectId": "gone.example.org"}]})");
  behaviour.mutableMap().set("delete_empty_groups", true);
  test::LogCapture log;
  testing::internal::CaptureStdout();
  run();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The group post-processing of the DN strategy sends nothing and has no line.
  EXPECT_EQ(summaryLines(log),
            (Lines{"NOTICE Phase clients: clients created 4, updated 0, group actions 8, assignments removed 0, "
                   "refused actions 0.",
                   "NOTICE Phase clean-up of absent clients: clients created 0, updated 0, group actions 0, "
                   "assignments removed 1, refused actions 0.",
                   "NOTICE Phase empty groups: clients created 0, updated 0, group actions 1, assignments removed 0, "
                   "refused actions 0.",
                   "NOTICE Run summary: directory entries read 4, clients created 4, updated 0, group actions 9, "
                   "assignments removed 1, refused actions 0, S s."}));
}

// Each change in the operator's words, once the server took it; a dry run
// says what it would do in the same order; a run over the unchanged directory
// says nothing but its summary, even when it sends each assignment again.
TEST_F(RunTest, EveryChangeHasOneNoticeLineAndAnUnchangedRunNone) {
  startServer(R"({"hosts": [{"id": "gone.example.org"}],
                 "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
                 "objectToGroups": [{"groupId": "old", "objectId": "gone.example.org"}]})");
  behaviour.mutableMap().set("delete_empty_groups", true);
  // Written for the real run; noticed derives the dry run's wording from it, so the order and the
  // names are compared against one list in both cases.
  const Lines expected = {"Created client pc01.example.org",
                          "Created group schule below clients",
                          "Created group raeume below schule",
                          "Assigned pc01.example.org to group raeume",
                          "Created client pc02.example.org",
                          "Assigned pc02.example.org to group raeume",
                          "Created client lab1.example.org",
                          "Created group lab below schule",
                          "Assigned lab1.example.org to group lab",
                          "Created client boss.office.example.org",
                          "Created group office below clients",
                          "Assigned boss.office.example.org to group office",
                          "Removed gone.example.org from old (not in the directory)",
                          "Deleted empty group old"};
  // Puts the log level in front of each line and, when would is not empty, rewrites the first
  // word. The part from the first blank on is kept as it is, blank included.
  const auto noticed = [](const Lines& lines, const char* would) {
    Lines out;
    for (const std::string& line : lines) {
      std::string text = line;
      if (*would) {
        const std::size_t blank = text.find(' ');
        std::string verb = text.substr(0, blank);
        // "Created" -> "Would create", "Set" -> "Would set".
        verb[0] = static_cast<char>(std::tolower(verb[0]));
        // Dropping the "d" is enough for most verbs: "created" becomes "create", "removed" becomes
        // "remove". "assigned" has to lose "ed" to give "assign". A new verb that needs two
        // letters removed must be added to the condition.
        if (verb.ends_with("ed")) verb = verb.substr(0, verb.size() - (verb == "assigned" ? 2 : 1));
        text = std::string(would) + verb + text.substr(blank);
      }
      out.push_back("NOTICE " + text);
    }
    return out;
  };
  {
    // The dry run comes first because it leaves the server untouched, so the real run after it
    // starts from the same state and has the same changes to make.
    dryRun = true;
    test::LogCapture log;
    testing::internal::CaptureStdout();
    run();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(changeLines(log), noticed(expected, "Would ")) << report;
    // The report's removal and deletion in the same words.
    EXPECT_NE(report.find("\nWould delete empty group old.\n"), std::string::npos) << report;
    dryRun = false;
  }
  {
    test::LogCapture log;
    run();
    EXPECT_EQ(changeLines(log), noticed(expected, ""));
  }
  test::LogCapture log;
  run();
  EXPECT_EQ(changeLines(log), Lines{});
  // With updates the run sends every assignment again; it changes nothing.
  behaviour.mutableMap().set("update_existing_clients", true);
  test::LogCapture updating;
  run();
  EXPECT_EQ(changeLines(updating), Lines{});
  // The four repeated assignments count as group actions in the summary, because they were sent,
  // yet they have no change line, because the clients were already in those groups.
  EXPECT_NE(summaryLines(updating).front().find("Phase clients: clients created 0, updated 0, group actions 4,"),
            std::string::npos)
      << summaryLines(updating).front();
}

TEST_F(RunTest, RefusedActionsAreCountedWhenTheRunGoesOn) {
  startServer();
  // With a count of 1 only the first assignment, that of pc01, is refused. Of the 8 group actions
  // 7 remain, the refusal is counted apart, and run still expects status 0, since exitOnError is
  // off.
  sim->addFault(Value::map(
      {{"method", "objectToGroup_createObjects"}, {"kind", "error_text"}, {"message", "no room"}, {"count", 1}}));
  test::LogCapture log;
  run(false);
  EXPECT_EQ(summaryLines(log),
            (Lines{"NOTICE Phase clients: clients created 4, updated 0, group actions 7, assignments removed 0, "
                   "refused actions 1.",
                   "NOTICE Run summary: directory entries read 4, clients created 4, updated 0, group actions 7, "
                   "assignments removed 0, refused actions 1, S s."}));
}

TEST_F(RunTest, RunEndedByARefusalSaysSo) {
  startServer();
  sim->addFault(Value::map({{"method", "group_insertObject"}, {"kind", "error_text"}, {"message", "no room"}}));
  test::LogCapture log;
  // The summary has to be logged on the way out of a failing run as well. It shows one entry read,
  // because the entries are pulled one at a time and the run stops at the first client's first
  // group.
  EXPECT_THROW(run(true), Failure);
  EXPECT_EQ(summaryLines(log),
            (Lines{"NOTICE Phase clients: clients created 1, updated 0, group actions 0, assignments removed 0, "
                   "refused actions 1.",
                   "NOTICE Run summary (ended early): directory entries read 1, clients created 1, updated 0, "
                   "group actions 0, assignments removed 0, refused actions 1, S s."}));
}

TEST_F(RunTest, DryRunAndRunWithoutWritingSayThatNothingWasSent) {
  startServer();
  dryRun = true;
  // Declared outside the block because the second run, with writing off, has to log the same
  // number of actions as the dry run listed.
  std::size_t listed = 0;
  {
    test::LogCapture log;
    testing::internal::CaptureStdout();
    run();
    std::istringstream report(testing::internal::GetCapturedStdout());
    bool inList = false;
    for (std::string line; std::getline(report, line);) {
      // A dashed line is a heading: it switches the counting on if it is the one of the action
      // list and off otherwise. Headings themselves are not counted, nor is anything before the
      // list or in later sections.
      if (line.starts_with("-----")) {
        inList = line == "---------- vesk actions ----------";
      } else if (inList) {
        ++listed;
      }
    }
    ASSERT_GT(listed, 0u);
    EXPECT_EQ(summaryLines(log), (Lines{"NOTICE Run summary (dry run): directory entries read 4, nothing sent; " +
                                        std::to_string(listed) + " actions listed on standard output, S s."}));
  }
  dryRun = false;
  // The dry run sent nothing, so the server is as it was at the start and this run works out the
  // same actions. It only logs them, and the summary names the setting responsible.
  behaviour.mutableMap().set("write_changes_to_vesk", false);
  test::LogCapture log;
  run();
  EXPECT_EQ(summaryLines(log),
            (Lines{"NOTICE Run summary: directory entries read 4, nothing sent, writing is off "
                   "(behaviour.write_changes_to_vesk); " +
                   std::to_string(listed) + " actions only logged, S s."}));
}

}  // namespace
}  // namespace vdc
