// The program end to end over a directory with three units of one name: the
// plan file of a dry run and of the writing run after it, the truthful dry
// run, the sync check's statuses and the pending changes in the metrics.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <nlohmann/json.hpp>

#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc {
namespace {

using Json = nlohmann::ordered_json;
using test::runProgram;

// Three schools, each with a unit Raum1; the first holds two computers.
const char* const kSchools = R"(dn: ou=School1,dc=example,dc=org
objectClass: organizationalUnit
ou: School1

dn: ou=Raum1,ou=School1,dc=example,dc=org
objectClass: organizationalUnit
ou: Raum1

dn: cn=pc1,ou=Raum1,ou=School1,dc=example,dc=org
objectClass: computer
cn: pc1
description: Front desk

dn: cn=pc4,ou=Raum1,ou=School1,dc=example,dc=org
objectClass: computer
cn: pc4

dn: ou=School2,dc=example,dc=org
objectClass: organizationalUnit
ou: School2

dn: ou=Raum1,ou=School2,dc=example,dc=org
objectClass: organizationalUnit
ou: Raum1

dn: cn=pc2,ou=Raum1,ou=School2,dc=example,dc=org
objectClass: computer
cn: pc2
description: Lab PC

dn: ou=School3,dc=example,dc=org
objectClass: organizationalUnit
ou: School3

dn: ou=Raum1,ou=School3,dc=example,dc=org
objectClass: organizationalUnit
ou: Raum1

dn: cn=pc3,ou=Raum1,ou=School3,dc=example,dc=org
objectClass: computer
cn: pc3
)";

// Holds just the group that root_dir_in_vesk names. A run needs it to exist: over a server without
// groups the sync check ends with status 1.
const char* const kEmptyServer = R"({"groups": [{"id": "clients"}]})";

// Starts slapd on the first call and shares it between the tests. They can share it because they
// vary only the state of the simulated server, which each test starts for itself.
test::SlapdFixture& schools() {
  static std::unique_ptr<test::SlapdFixture> slapd = test::SlapdFixture::start(kSchools, {.tls = false});
  return *slapd;
}

// Runs the built program against the shared directory and a simulator of the test's own. A test
// calls startServer() first, then run() as often as it needs; the simulator keeps its state
// between runs, so a writing run changes what the next one finds. Every plan path is collected on
// the way and checked against the schema in TearDown().
class PlanTest : public ::testing::Test {
 protected:
  std::string dir = test::makeTempDir("vdc-plan");
  std::string program = test::builtProgram("run-vesk-directory-connector");
  std::unique_ptr<test::SimulatorFixture> sim;
  std::vector<std::string> plans;  // every plan written, for the schema check
  // The inside of a YAML mapping in braces. Tests append to it, so an addition must begin with a
  // comma, as in ", max_absent_clients: 1".
  std::string behaviour = "root_dir_in_vesk: clients, write_changes_to_vesk: true";
  // Numbers the output files, so that the plan of an earlier run stays readable after a later one.
  int runs = 0;

  // Must come before run(), because config() reads the address and the credentials from the
  // simulator.
  void startServer(const std::string& state) {
    sim = std::make_unique<test::SimulatorFixture>(test::SimulatorFixture::Options{.initialState = state});
  }

  std::string config() const {
    const auto& slapd = schools();
    const std::string path = dir + "/config.yml";
    // Written again for each run, so a change to behaviour takes effect with the next one. The
    // temporary stream closes at the end of the statement, before the program starts.
    std::ofstream(path) << "directory:\n  address: " << slapd.url << "\n  user: " << slapd.userDn
                        << "\n  password: " << slapd.userPassword << "\n  search_base: " << slapd.base
                        << "\n  search_query_computers: (objectClass=computer)\n"
                           "  connection_options: {start_tls: false}\n"
                           "behaviour: {" << behaviour << "}\n"
                           "vesk:\n  address: " << sim->baseUrl() << "\n  username: " << sim->username()
                        << "\n  password: '" << sim->password()
                        << "'\n  connection_options: {verify_certificate: true}\n"
                           "mapping: {client: {id: cn, description: description}}\n";
    return path;
  }

  // What a run left behind. It keeps only the paths; plan() and metrics() read the files again at
  // each call.
  struct Run {
    test::ProcessResult result;
    std::string planPath;
    std::string metricsPath;
    // The parser throws when the file is absent or no valid JSON, which fails the test. The
    // ordered JSON type keeps the keys as they stand in the file, so the comparisons by dump()
    // also cover their order.
    Json plan() const {
      std::ifstream in(planPath);
      return Json::parse(in);
    }
    // Gives an empty text when the file cannot be opened, so a search for a metric line in it
    // finds nothing.
    std::string metrics() const {
      std::ifstream in(metricsPath);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
  };

  /// One run of the program with a plan and a metrics file of its own.
  Run run(std::vector<std::string> extra = {}) {
    ++runs;
    Run r;
    r.planPath = dir + "/plan" + std::to_string(runs) + ".json";
    r.metricsPath = dir + "/metrics" + std::to_string(runs) + ".prom";
    std::vector<std::string> args{program,         "--config",       config(),          "--log-file",
                                  dir + "/run.log", "--plan-file",   r.planPath,        "--metrics-file",
                                  r.metricsPath};
    args.insert(args.end(), extra.begin(), extra.end());
    r.result = runProgram(args);
    // Recorded whatever status the run ended with, so the plans of failed runs are checked against
    // the schema too.
    plans.push_back(r.planPath);
    return r;
  }

  /// The changes without their status, and the statuses apart.
  static Json withoutStatus(const Json& plan, std::set<std::string>& statuses) {
    // Works on a copy, as the caller still reads the plan. The statuses are added to the set
    // without clearing it, so each plan needs a set of its own.
    Json changes = plan["changes"];
    for (Json& change : changes) {
      statuses.insert(change["status"].get<std::string>());
      change.erase("status");
    }
    return changes;
  }

  /// A dry run and the writing run after it: both plans hold the same
  /// changes, planned in the one and done in the other. Returns the writing run.
  Run expectSamePlanAsTheWritingRun(int status = 0) {
    // The dry run has to come first: the writing run alters the server, and a dry run after it
    // would have nothing left to plan.
    const Run dry = run({"--dry-run"});
    EXPECT_EQ(dry.result.status, status) << dry.result.err;
    const Run writing = run();
    EXPECT_EQ(writing.result.status, status) << writing.result.err;
    const Json planned = dry.plan();
    const Json done = writing.plan();
    EXPECT_EQ(planned["mode"], "dry-run");
    EXPECT_EQ(done["mode"], "write");
    std::set<std::string> plannedStatuses, doneStatuses;
    // Compares as text, so the changes must agree in their order as well as in their content. The
    // indentation spreads them over lines, which makes a difference easier to find.
    EXPECT_EQ(withoutStatus(planned, plannedStatuses).dump(1), withoutStatus(done, doneStatuses).dump(1));
    EXPECT_EQ(planned["cleanup"].dump(), done["cleanup"].dump());
    // With no changes both status sets are empty and would not equal the expected ones, though the
    // plans agree.
    if (!planned["changes"].empty()) {
      EXPECT_EQ(plannedStatuses, std::set<std::string>{"planned"});
      EXPECT_EQ(doneStatuses, std::set<std::string>{"done"});
    }
    // The writing run is returned so that the caller can look at a plan whose changes carry the
    // status "done".
    return writing;
  }

  // Validates the plans of the whole test in one call of a Python script, so a plan that breaks
  // the schema fails the test even if no assertion looked at that part.
  void TearDown() override {
    std::vector<std::string> args{"/usr/bin/python3", std::string(VDC_SOURCE_DIR) + "/tests/support/validate_plan.py",
                                  std::string(VDC_SOURCE_DIR) + "/schemas/plan.schema.json"};
    // A run that ended before it wrote its plan leaves no file; only readable plans are passed on.
    for (const std::string& plan : plans)
      if (::access(plan.c_str(), R_OK) == 0) args.push_back(plan);
    const auto r = runProgram(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
};

/// The groups the server holds below the root, as "id < parent".
std::set<std::string> groupsOf(const Value& state) {
  std::set<std::string> groups;
  // The root group is left out because it has no parent to name.
  for (const Value& group : state["groups"].asList())
    if (group.get("id") != Value("clients"))
      groups.insert(group.get("id").plainText() + " < " + group.get("parentGroupId").plainText());
  return groups;
}

TEST_F(PlanTest, DryRunCountsAndNamesTheGroupsAsTheWritingRunCreatesThem) {
  startServer(kEmptyServer);
  const Run dry = run({"--dry-run"});
  ASSERT_EQ(dry.result.status, 0) << dry.result.err;
  const std::string& report = dry.result.out;
  // Searching backwards from position 0 can match only at the very start, so nothing may be
  // printed ahead of the report.
  EXPECT_EQ(report.rfind("\n\nPhase clients:\n---------- vesk actions ----------\n", 0), 0u) << report;
  // Four computers, and six groups: three schools with one Raum1 each.
  EXPECT_NE(report.find("Create  4 clients and 6 groups.\n"), std::string::npos) << report;
  // The three units share a name but need different ids on the server. Each further one gets one
  // more underscore: raum1 for School1, raum1_ for School2, raum1__ for School3. The clients must
  // be assigned to those final ids, so pc3 goes to raum1__.
  for (const char* line : {"Creating group \"raum1\" with description \"None\". Parent group id is school1.\n",
                           "Creating group \"raum1_\" with description \"None\". Parent group id is school2.\n",
                           "Creating group \"raum1__\" with description \"None\". Parent group id is school3.\n",
                           "Adding pc4.example.org to raum1.\n", "Adding pc3.example.org to raum1__.\n"})
    EXPECT_NE(report.find(line), std::string::npos) << line << report;

  ASSERT_EQ(run().result.status, 0);
  // Read from the server's state, not from the report: the suffixed names that the dry run
  // announced are the ones really created, each below the right school.
  EXPECT_EQ(groupsOf(sim->state()),
            (std::set<std::string>{"school1 < clients", "raum1 < school1", "school2 < clients", "raum1_ < school2",
                                   "school3 < clients", "raum1__ < school3"}));
}

TEST_F(PlanTest, ADryRunPlansWhatTheWritingRunAfterItDoes) {
  // The first run, then one over the unchanged directory.
  startServer(kEmptyServer);
  const Run first = expectSamePlanAsTheWritingRun();
  // Four clients created, six groups created and four assignments: 14 changes.
  EXPECT_EQ(first.plan()["changes"].size(), 4u + 6u + 4u);
  // The full text of one change fixes the order of its keys, and that those which do not apply are
  // written as null or as an empty object instead of being left out.
  EXPECT_EQ(first.plan()["changes"][1].dump(),
            R"({"kind":"create-group","client":null,"group":"school1","from":null,"to":"clients","fields":{},)"
            R"("reason":null,"status":"done"})");
  EXPECT_EQ(first.plan()["totals"]["by_kind"]["create-group"], 6);
  EXPECT_EQ(first.plan()["cleanup"]["brake"]["verdict"], "allowed");
  // The writing run has carried out its creations, so nothing is pending; the line is still
  // expected, with the value 0.
  EXPECT_NE(first.metrics().find("vdc_pending_changes{kind=\"create-client\"} 0\n"), std::string::npos);
  EXPECT_TRUE(expectSamePlanAsTheWritingRun().plan()["changes"].empty());

  // Moves and deletions: pc1 sits in a group of its own, pc2's description
  // changed on the server, and a client has left the directory.
  behaviour += ", update_existing_clients: true, prefer_location_from_directory: true, delete_empty_groups: true";
  // Four differences from the directory: pc1 sits in "old" instead of raum1, pc2 has another
  // description, gone is not in the directory, and "old" loses its only member when pc1 moves. pc3
  // and pc4 have no description on either side, so their null must not count as a difference.
  sim->setState(std::string(R"({"hosts": [{"id": "pc1.example.org", "description": "Front desk"},
                              {"id": "pc2.example.org", "description": "Old PC", "oneTimePassword": "otp-1"},
                              {"id": "pc3.example.org", "description": null}, {"id": "pc4.example.org", "description": null},
                              {"id": "gone.example.org"}],
                   "groups": [{"id": "clients"}, {"id": "school1", "parentGroupId": "clients"},
                              {"id": "raum1", "parentGroupId": "school1"},
                              {"id": "school2", "parentGroupId": "clients"},
                              {"id": "raum1_", "parentGroupId": "school2"},
                              {"id": "school3", "parentGroupId": "clients"},
                              {"id": "raum1__", "parentGroupId": "school3"},
                              {"id": "old", "parentGroupId": "clients"}],
                   "objectToGroups": [{"groupId": "old", "objectId": "pc1.example.org"},
                                      {"groupId": "raum1_", "objectId": "pc2.example.org"},
                                      {"groupId": "raum1__", "objectId": "pc3.example.org"},
                                      {"groupId": "raum1", "objectId": "pc4.example.org"},
                                      {"groupId": "raum1", "objectId": "gone.example.org"}]})"));
  sim->clearRequests();
  const Run moved = expectSamePlanAsTheWritingRun();
  const Json changes = moved.plan()["changes"];
  ASSERT_EQ(changes.size(), 4u) << changes.dump(1);
  EXPECT_EQ(changes[0]["kind"], "move");
  EXPECT_EQ(changes[0]["from"], "old");
  EXPECT_EQ(changes[0]["to"], "raum1");
  EXPECT_EQ(changes[1]["fields"].dump(), R"({"description":{"from":"Old PC","to":"Lab PC"}})");
  EXPECT_EQ(changes[2]["kind"], "unassign");
  EXPECT_EQ(changes[2]["reason"], "not in the directory");
  // "old" still has a member on the server when the run begins. It becomes empty only through the
  // move of pc1, so the dry run must reckon with its own planned changes to arrive at this
  // deletion.
  EXPECT_EQ(changes[3]["kind"], "delete-group");
  EXPECT_EQ(changes[3]["group"], "old");
  // The state gives pc2 a one-time password. Although the plan contains a change to that client,
  // the password must not be written into it.
  EXPECT_EQ(moved.plan().dump().find("otp-1"), std::string::npos);
  EXPECT_TRUE(expectSamePlanAsTheWritingRun().plan()["changes"].empty());
}

// The limit is one absent client and the server holds two, gone1 and gone2, so the clean-up is
// skipped. Both runs are expected to end with status 1, and the comparison of their "cleanup"
// parts covers the verdict.
TEST_F(PlanTest, ABrakedCleanUpIsSkippedInTheDryRunAsInTheWritingRun) {
  behaviour += ", max_absent_clients: 1";
  startServer(R"({"hosts": [{"id": "gone1.example.org"}, {"id": "gone2.example.org"}],
                  "groups": [{"id": "clients"}, {"id": "old", "parentGroupId": "clients"}],
                  "objectToGroups": [{"groupId": "old", "objectId": "gone1.example.org"},
                                     {"groupId": "old", "objectId": "gone2.example.org"}]})");
  const Run writing = expectSamePlanAsTheWritingRun(1);
  const Json plan = writing.plan();
  // The brake counts 2 would-be changes against 2 assignments and a limit of 1. The guard is a
  // separate check and allows the clean-up, because the search did find computers.
  EXPECT_EQ(plan["cleanup"].dump(),
            R"({"brake":{"limit":"1","would_change":2,"assignments":2,"verdict":"skipped"},)"
            R"("guard":{"search_found_nothing":false,"verdict":"allowed"}})");
  // A skipped clean-up does not make the plan incomplete; contrast the sync check over a server
  // without the root group, where this is false.
  EXPECT_TRUE(plan["complete"].get<bool>());
  for (const Json& change : plan["changes"]) EXPECT_NE(change["kind"], "unassign") << change.dump();
}

// Goes through the three statuses in turn: 3 with changes pending, 0 after a writing run has made
// them, and 1 when the check itself fails. A caller can thus tell "not in sync" from "could not be
// checked".
TEST_F(PlanTest, SyncCheckSaysByItsStatusWhetherChangesArePendingAndSendsNone) {
  startServer(kEmptyServer);
  const Run pending = run({"--check-sync", "-l", "6"});
  EXPECT_EQ(pending.result.status, 3) << pending.result.err;
  EXPECT_NE(pending.result.err.find("Starting the sync check: "), std::string::npos) << pending.result.err;
  EXPECT_NE(pending.result.err.find(", writing off, dry run on.   ("), std::string::npos) << pending.result.err;
  EXPECT_EQ(pending.result.out, "Not in sync: 14 changes pending.\n");
  EXPECT_NE(pending.result.err.find("Pending changes: create-client 4, assign 4, create-group 6.\n"),
            std::string::npos)
      << pending.result.err;
  // It prints no report of actions, and its summary does not say it did.
  EXPECT_NE(pending.result.err.find("actions would be sent, "), std::string::npos) << pending.result.err;
  EXPECT_EQ(pending.result.err.find("listed on standard output"), std::string::npos) << pending.result.err;
  EXPECT_EQ(pending.plan()["totals"]["planned"], 14);
  // The same metric that is 0 after a writing run counts the planned changes here.
  EXPECT_NE(pending.metrics().find("vdc_pending_changes{kind=\"create-group\"} 6\n"), std::string::npos);
  // Held here: a range over a member of a temporary would outlive it.
  const Value requests = sim->requestObjects();
  // The configuration has writing switched on and no --dry-run is given, so the check alone must
  // hold the changes back. Every request has to be a getter or the closing backend_exit.
  for (const Value& request : requests.asList()) {
    const std::string method = request["method"].asString();
    EXPECT_TRUE(method.find("_get") != std::string::npos || method == "backend_exit") << method;
  }

  // Brings the server in line with the directory; without this run the next check would again
  // report 14 changes.
  ASSERT_EQ(run().result.status, 0);
  const Run inSync = run({"--check-sync"});
  EXPECT_EQ(inSync.result.status, 0) << inSync.result.err;
  EXPECT_EQ(inSync.result.out, "In sync: nothing would change.\n");

  // Removes even the root group, so the check cannot be carried out. It must name the group, and
  // still leave a plan that is marked as incomplete.
  sim->setState(std::string(R"({"groups": []})"));
  const Run failed = run({"--check-sync"});
  EXPECT_EQ(failed.result.status, 1);
  EXPECT_NE(failed.result.err.find("clients"), std::string::npos) << failed.result.err;
  EXPECT_FALSE(failed.plan()["complete"].get<bool>());
}

TEST_F(PlanTest, ThePlanFileIsReplacedWithModeRwRNone) {
  startServer(kEmptyServer);
  const Run dry = run({"--dry-run"});
  // The keyword struct is needed, because a function named stat exists as well and would hide the
  // type.
  struct stat st {};
  ASSERT_EQ(::stat(dry.planPath.c_str(), &st), 0);
  // The mask drops the file type bits but keeps the set-id and sticky bits, so the mode must be
  // exactly 0640: the owner reads and writes, the group reads, others have no access.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace vdc
