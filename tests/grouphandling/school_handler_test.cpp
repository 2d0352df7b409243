// The UCS@school group handler: schools and rooms from the school directory
// in memory, the server in process.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "common/text.h"
#include "directoryconnector/grouphandling/cleanup.h"
#include "directoryconnector/grouphandling/ucsatschool.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/grouphandling/naming.h"
#include "absent_clients.h"
#include "store_session.h"
#include "streams.h"
#include "log_capture.h"
#include "school_directory.h"
#include "support/memory_directory.h"

namespace vdc::grouphandling {
namespace {

using test::StoreSession;
using Lines = std::vector<std::string>;

// The part of a member's DN after its cn, as the expected log lines below repeat it for several
// computers.
const std::string kMember = ",cn=computers,ou=School1,ou=schools,dc=example,dc=org";

using test::describe;

// Pulls the stream; with a server, each action is sent before the next pull.
Lines pull(Generator<vesk::Action> actions, StoreSession* send = nullptr) {
  Lines out;
  for (vesk::Action& action : actions) {
    if (action.isNull()) continue;
    out.push_back(describe(action));
    // Sending here, before the loop resumes the generator, keeps the store in step with the
    // handler. Without a store the stream is just read, as in a dry run.
    if (send) send->get(vesk::toWireJson(action));
  }
  return out;
}

// Directory, behaviour and search are members so that a test can change them first and then call
// handler(), which builds from their current state.
struct SchoolHandlerTest : ::testing::Test {
  StoreSession vesk;
  test::MemoryDirectory directory{test::schoolLdif()};
  Value behaviour = Value::newMap();
  ldap::DirectorySearch search{.searchBase = test::kSchoolsBase};

  void SetUp() override { vesk.addGroup("clients", Value()); }
  // A handler for which the conversion processed the given clients.
  std::unique_ptr<UCSatSchoolGroupHandler> handler(std::initializer_list<const char*> processed = {"pc01.example.org"}) {
    auto h = std::make_unique<UCSatSchoolGroupHandler>(
        "clients", vesk, directory, search, settings::SchoolPlacement::fromValue(behaviour.get("override_root_dir")));
    for (const char* client : processed) {
      // This strategy takes the groups from the school directory, so the units and the description
      // passed here have no effect. The call merely records the client for postClientProcessing.
      auto entries = h->processGroups(client, Value::list({"ignored"}), Value("ignored"));
      const auto first = entries.next();
      EXPECT_TRUE(first && first->isNull()) << "one empty entry";
      EXPECT_FALSE(entries.next());
    }
    return h;
  }
};

TEST_F(SchoolHandlerTest, FirstRunCreatesSchoolsRoomsAndAssignmentsOfProcessedClients) {
  // Set up before the handler is built, because the expected lines begin with two that the
  // constructor writes.
  test::LogCapture log;
  auto h = handler();
  EXPECT_EQ(h->clientsForProcessing(), (std::set<std::string>{"pc01.example.org"}));
  // The stream runs school by school and, within a school, room by room, with a room's assignments
  // right after its creation. New ids are lower-cased, while the parent keeps the directory's
  // spelling "School1"; this works because parents are compared without regard to case. Only pc01
  // was processed, so the members pc02 and pc03 get no assignment.
  EXPECT_EQ(pull(h->postClientProcessing(), &vesk),
            (Lines{"create school1 below None (Grundschule Nord)", "create school1-buero below School1 (Office)",
                   "assign pc01.example.org to school1-buero", "create school1-lab below School1 (None)",
                   "create school1-leer below School1 (Empty room)", "create school2 below None (None)"}));
  EXPECT_EQ(log.linesWith("Ignoring unknown member"),
            (Lines{"INFO Ignoring unknown member 'pc02.example.org'", "INFO Ignoring unknown member 'pc03.example.org'"}));
  // The handler's own messages up to the second member of the first room.
  const std::vector<std::string> noise = {"DEBUG Exists group", "DEBUG get_from_vesk", "TRACE",
                                          "DEBUG Found element", "DEBUG yielding element", "DEBUG elemDict",
                                          "DEBUG Searching for elements", "INFO Connected to directory",
                                          "DEBUG domain "};
  // Leaves out the lines of the store, the directory and the search, so that the check covers the
  // handler's own messages and their order.
  Lines mine;
  for (const std::string& line : log.lines()) {
    bool skip = false;
    for (const std::string& prefix : noise) skip = skip || line.rfind(prefix, 0) == 0;
    if (!skip) mine.push_back(line);
  }
  const std::string room = "'cn=School1-Büro,cn=raeume,cn=groups,ou=School1,ou=schools,dc=example,dc=org'";
  // Guards the iterator range below, which would run past the end of a shorter log.
  ASSERT_GE(mine.size(), 13u);
  EXPECT_EQ(Lines(mine.begin(), mine.begin() + 13),
            (Lines{"DEBUG override_root_dir in config: None", "DEBUG override_root_dir: True",
                   "DEBUG Saving 'pc01.example.org' for later group processing...",
                   "DEBUG Starting to process schools...", "INFO Creating group for school 'School1'",
                   "DEBUG rootGroup: None", "DEBUG Searching for groups of 'ou=School1,ou=schools,dc=example,dc=org'",
                   "DEBUG Found group mapping {'dn': " + room + ", 'cn': ['School1-Büro'], 'description': ['Office'], "
                   "'uniqueMember': ['cn=pc01" + kMember + "', 'cn=pc02" + kMember + "']}",
                   "DEBUG Created groupId: 'school1-buero'", "INFO Creating missing group 'school1-buero'",
                   "DEBUG Member of 'school1-buero': 'cn=pc01" + kMember + "'",
                   "DEBUG Client id is 'pc01.example.org'",
                   "DEBUG Member of 'school1-buero': 'cn=pc02" + kMember + "'"}))
      << log.text();
  EXPECT_EQ(log.linesWith("Done processing schools.").size(), 1u);
}

// A room's member DN names the computer as the directory writes it; with an
// upper-case cn it is the same client as the lower-case id the conversion
// made: assigned when missing, and its assignment not taken for stale.
TEST_F(SchoolHandlerTest, AMemberWithAnUpperCaseCnIsTheSameClient) {
  directory = test::MemoryDirectory(
      text::replaceAll(test::schoolLdif(), "uniqueMember: cn=pc01,", "uniqueMember: CN=PC01,"));
  test::LogCapture log;
  // The handler is a temporary that lives until the whole expression is evaluated, so the stream
  // is read to its end before the handler goes away.
  EXPECT_EQ(pull(handler()->postClientProcessing(), &vesk),
            (Lines{"create school1 below None (Grundschule Nord)", "create school1-buero below School1 (Office)",
                   "assign pc01.example.org to school1-buero", "create school1-lab below School1 (None)",
                   "create school1-leer below School1 (Empty room)", "create school2 below None (None)"}));
  EXPECT_EQ(log.linesWith("Ignoring unknown member 'pc01"), Lines{});

  vesk.clearRequests();
  // A new handler reads the store as the first run left it. Comparing PC01 with pc01 exactly would
  // show up here as an unassignment of a client that is still a member.
  EXPECT_EQ(pull(handler()->postClientProcessing(), &vesk), Lines{}) << "the next run keeps the assignment";
}

TEST_F(SchoolHandlerTest, SearchesStartOnlyWhenTheStreamReachesThem) {
  test::LogCapture log;
  auto h = handler();
  // Asking for the stream runs none of the handler's work, as the check after it shows; searches
  // and their failures come with the first next().
  auto stream = h->postClientProcessing();
  EXPECT_TRUE(log.linesWith("Starting to process schools").empty());
  stream.next();  // the creation of school1
  EXPECT_EQ(log.linesWith("Starting to process schools").size(), 1u);
  EXPECT_TRUE(log.linesWith("Searching for groups of").empty());
  // The rooms are searched for only after the school's creation has been handed out, so by then a
  // writing run has already sent the school's group.
  stream.next();  // the first room
  EXPECT_EQ(log.linesWith("Searching for groups of").size(), 1u);
}

// Stale means assigned to a room without being its member in the directory. That holds for pc99 in
// the office, pc01 in the lab and "old" in the empty room. All the groups exist with the right
// parents, so nothing is created.
TEST_F(SchoolHandlerTest, NextRunRemovesOnlyStaleAssignments) {
  for (const char* group : {"school1", "school2"}) vesk.addGroup(group, Value());
  for (const char* room : {"school1-buero", "school1-lab", "school1-leer"}) vesk.addGroup(room, "school1");
  const std::vector<std::pair<const char*, const char*>> assignments = {
      {"pc01.example.org", "school1-buero"}, {"pc02.example.org", "school1-buero"},
      {"pc99.example.org", "school1-buero"}, {"pc01.example.org", "school1-lab"},
      {"pc03.example.org", "school1-lab"},   {"old.example.org", "school1-leer"}};
  for (const auto& [client, group] : assignments) vesk.assign(client, group);
  auto h = handler({"pc01.example.org", "pc03.example.org"});
  vesk.clearRequests();
  // pc02 was not processed but is still a member: its assignment stays. pc01
  // moved from the lab to the office.
  EXPECT_EQ(pull(h->postClientProcessing(), &vesk),
            (Lines{"unassign pc99.example.org from school1-buero", "unassign pc01.example.org from school1-lab",
                   "unassign old.example.org from school1-leer"}));
  // The three requests are the three unassignments themselves; the handler answers its own lookups
  // from what it read at construction.
  EXPECT_EQ(vesk.methods().size(), 3u) << "no query after construction";
}

// The caches follow the emitted actions, so a pass whose actions are never
// sent leaves nothing for a second pass to do.
TEST_F(SchoolHandlerTest, CachesKeepStepWhetherOrNotActionsAreSent) {
  // The group of this assignment does not exist yet. Once the office is created, pc99 is not among
  // its members, which adds one removal to the usual actions.
  vesk.assign("pc99.example.org", "school1-buero");
  auto h = handler();
  const Lines first = pull(h->postClientProcessing());
  // Five creations, one assignment and the removal of pc99 make seven.
  EXPECT_EQ(first.size(), 7u);
  EXPECT_TRUE(pull(h->postClientProcessing()).empty());
  // The removed record of pc99 is gone and the emitted one of pc01 has been added, although
  // nothing was sent.
  EXPECT_EQ(h->clientGroupMapping().asList().size(), 1u);
  EXPECT_EQ(h->clientGroupMapping()[0]["objectId"], Value("pc01.example.org"));
  // The root group "clients" and the five created groups.
  EXPECT_EQ(h->groupsInVesk().asList().size(), 6u);
}

// Schools stand at the top level unless the setting is given and counts as false: false, 0 and the
// empty text put them below "clients". Null is treated like an absent setting, and any text with
// characters in it like true.
TEST_F(SchoolHandlerTest, OverrideRootDirDecidesTheSchoolsParent) {
  struct Case {
    const char* what;
    Value setting;  // the absent case is the first
    const char* parent;
  };
  const std::vector<Case> cases = {{"absent", Value(), "None"},     {"null", Value(), "None"},
                                   {"true", Value(true), "None"},   {"a text", Value("yes"), "None"},
                                   {"false", Value(false), "clients"}, {"zero", Value(0), "clients"},
                                   {"empty text", Value(""), "clients"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    behaviour = Value::newMap();
    // Decided by the label and not by the value, because the "absent" and "null" cases both hold a
    // null; the second must be set explicitly.
    if (std::string(c.what) != "absent") behaviour.mutableMap().set("override_root_dir", c.setting);
    auto h = handler();
    // The first action creates the first school, and the setting shows in its parent alone.
    EXPECT_EQ(pull(h->postClientProcessing())[0],
              "create school1 below " + std::string(c.parent) + " (Grundschule Nord)");
  }
}

// "school1-buero" exists below school9, so the office of School1 gets school1-buero_. The renamed
// group is created without the description "Office" that the directory holds for the room.
TEST_F(SchoolHandlerTest, RoomNameTakenElsewhereGetsAnUnderscoreAndNoDescription) {
  vesk.addGroup("school1", Value());
  vesk.addGroup("school9", Value());
  vesk.addGroup("school1-buero", "school9");
  auto h = handler();
  const Lines first = pull(h->postClientProcessing(), &vesk);
  EXPECT_EQ(Lines(first.begin(), first.begin() + 2),
            (Lines{"create school1-buero_ below School1 (None)", "assign pc01.example.org to school1-buero_"}));
  // The next run stops at the renamed group.
  auto next = handler();
  const Lines second = pull(next->postClientProcessing(), &vesk);
  // The message after << is evaluated only when the check fails, so indexing the list does no harm
  // when it is empty as expected.
  EXPECT_TRUE(second.empty()) << second[0];
}

TEST_F(SchoolHandlerTest, PageSizeAppliesToEverySearch) {
  for (const std::int64_t size : {500, 0}) {
    SCOPED_TRACE(size);
    test::LogCapture log;
    search.pageSize = size;
    // Narrowed to one school, so that exactly two searches are made: one for the schools and one
    // for that school's rooms. A page size of 0 turns paging off for both.
    search.searchBase = "ou=School1,ou=schools,dc=example,dc=org";
    auto h = handler();
    pull(h->postClientProcessing());
    // The school search and the room search.
    EXPECT_EQ(log.linesWith("with paged search").size(), size == 0 ? 0u : 2u);
    EXPECT_EQ(log.linesWith("Searching for elements in directory...").size(), size == 0 ? 2u : 0u);
  }
}

TEST_F(SchoolHandlerTest, ReferencesAmongTheSchoolsAreSkipped) {
  search.pageSize = 500;
  test::LogCapture log;
  auto h = handler();
  // The same six actions as without paging: the reference produces a warning and neither ends the
  // stream nor costs a school.
  EXPECT_EQ(pull(h->postClientProcessing()).size(), 6u);
  EXPECT_EQ(log.linesWith("WARNING Skipping reference to different server").size(), 1u) << log.text();
}

// A missing room container is no failure: the school's group is still created, and a single
// warning is logged.
TEST_F(SchoolHandlerTest, SchoolWithoutRoomContainerGetsItsGroupOnly) {
  search.searchBase = "ou=School2,ou=schools,dc=example,dc=org";
  test::LogCapture log;
  auto h = handler();
  EXPECT_EQ(pull(h->postClientProcessing()), (Lines{"create school2 below None (None)"}));
  EXPECT_EQ(log.linesWith("WARNING").size(), 1u) << log.text();
}

// The failure leaves through the stream while it is read, not when the handler is built. Its text
// names the entry, so that the school can be found in the directory.
TEST_F(SchoolHandlerTest, SchoolWithoutOuEndsTheStreamNamingTheEntry) {
  search.searchBase = "ou=broken-school,dc=example,dc=org";
  auto h = handler();
  try {
    pull(h->postClientProcessing());
    FAIL() << "expected a key failure";
  } catch (const KeyFailure& e) {
    EXPECT_STREQ(e.what(), "The school 'cn=no-ou,ou=broken-school,dc=example,dc=org' has no 'ou'");
  }
}

// The value runs from the first equals sign to the first unescaped comma, whatever the attribute's
// type: "uid=a=b,x,y" gives "a=b". Spaces and case are kept, so callers that compare the result
// with ids have to allow for case. An equals sign after the first comma does not help, hence the
// failure for "pc01,dc=example".
TEST(GetCN, FirstComponentsValue) {
  EXPECT_EQ(UCSatSchoolGroupHandler::getCN("cn=pc01,dc=example"), "pc01");
  EXPECT_EQ(UCSatSchoolGroupHandler::getCN("CN= PC01 ,x"), " PC01 ");
  EXPECT_EQ(UCSatSchoolGroupHandler::getCN("uid=a=b,x,y"), "a=b");
  // A member as Active Directory writes it: upper-case types, the client
  // pc01.example.org; an escaped comma stays in the name.
  const std::string member = "CN=PC01,CN=Computers,OU=School1,DC=Example,DC=Org";
  EXPECT_EQ(UCSatSchoolGroupHandler::getCN(member), "PC01");
  // The DC values joined by dots, in the case in which the DN writes them. Together with "PC01"
  // this spells the client's id except for its case.
  EXPECT_EQ(ldap::getDomain(member), "Example.Org");
  EXPECT_EQ(UCSatSchoolGroupHandler::getCN("cn=Lab\\, PC,ou=x"), "Lab, PC");
  for (const char* bad : {"pc01", "pc01,dc=example", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(UCSatSchoolGroupHandler::getCN(bad), ValueFailure);
  }
}

// The UCS@school strategy's clean-up gathers the absent clients in
// "not_in_directory", and only with both switches on; the ignore lists are
// read then only. Clients gathered already do not count for the brake (they
// are gathered again all the same), and the clients go in the set's order.
TEST_F(SchoolHandlerTest, AbsentClientsAreGatheredOnlyWithBothSwitches) {
  const vesk::IdSet serverClients = {"gone", "listed", "earlier", "present"};
  const vesk::IdSet unmatched = {"gone", "listed", "earlier", "depot.x"};
  vesk.addGroup("lab", "clients");
  for (const char* client : {"gone", "listed"}) vesk.assign(client, "lab");
  // Assigned to a group that is not in the store yet, so the phase below still has to create it.
  vesk.assign("earlier", "not_in_directory");
  auto h = handler();
  // One switch is off in each round. The plan then has no phases and a reach of zero, and building
  // it sends no request.
  for (const auto& [groupNotInDirectory, overrideRootDir] : {std::pair{false, true}, std::pair{true, false}}) {
    vesk.clearRequests();
    const AbsentClientCleanup none =
        test::absentClientCleanup(*h, serverClients, unmatched, groupNotInDirectory, overrideRootDir);
    EXPECT_TRUE(none.phases.empty());
    EXPECT_EQ(none.reach.clients, 0u);
    EXPECT_TRUE(vesk.requests.empty());
  }
  const settings::Setting<settings::IgnoreLists> ignore(settings::IgnoreLists{.clients = {"listed"}, .groups = {}});
  AbsentClientCleanup cleanup = test::absentClientCleanup(*h, serverClients, unmatched, true, true, ignore);
  // Only "gone" counts: "listed" is ignored, "earlier" is gathered already, "present" is in the
  // directory and depot.x is not a client of the server.
  EXPECT_EQ(cleanup.reach.clients, 1u);
  EXPECT_EQ(cleanup.reach.assignments, 1u);
  ASSERT_EQ(cleanup.phases.size(), 1u);
  EXPECT_EQ(cleanup.phases[0].name, "not_in_directory group");
  // The group comes first, since the assignments need it. All removals precede the assignments, so
  // a client loses its old group before it gets the new one; "earlier" is taken out and put back.
  EXPECT_EQ(pull(cleanup.phases[0].actions(), &vesk),
            (Lines{"create not_in_directory below None (Clients that are not in the directory.)",
                   "unassign earlier from not_in_directory", "unassign gone from lab",
                   "assign earlier to not_in_directory", "assign gone to not_in_directory"}));
}

}  // namespace
}  // namespace vdc::grouphandling
