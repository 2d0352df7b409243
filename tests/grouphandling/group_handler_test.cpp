// The DN-based group handler against the in-process server.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "common/json.h"
#include "directoryconnector/grouphandling/cleanup.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/grouphandling/handler.h"
#include "absent_clients.h"
#include "store_session.h"
#include "streams.h"
#include "log_capture.h"
#include "support/memory_directory.h"
#include "support/values.h"

namespace vdc::grouphandling {
namespace {

using test::describe;
using test::StoreSession;
using test::texts;

// The description setting as the behaviour branch gives it.
settings::GroupDescription settingsWith(const Value& groupDescription = {}) {
  // A null argument leaves the behaviour branch empty, so settingsWith() tests the absent setting
  // and not an explicit null.
  Value behaviour = Value::newMap();
  if (!groupDescription.isNull()) behaviour.mutableMap().set("group_description", groupDescription);
  return settings::readSettings(Value::map({{"behaviour", behaviour}})).behaviour.groupDescription.get();
}

using test::describe;

// Describes actions that were collected without being sent. It passes null entries on to describe,
// where sendAll drops them, so it suits streams that are expected to hold real actions alone.
std::vector<std::string> describeAll(const std::vector<vesk::Action>& actions) {
  std::vector<std::string> out;
  for (const vesk::Action& a : actions) out.push_back(describe(a));
  return out;
}

// Sends each action to the fake before pulling the next, as a writing run does.
std::vector<std::string> sendAll(StoreSession& vesk, Generator<vesk::Action> actions) {
  std::vector<std::string> out;
  for (vesk::Action& action : actions) {
    // Null entries, such as the one postClientProcessing yields, carry nothing to send and must
    // not appear among the expected lines.
    if (action.isNull()) continue;
    out.push_back(describe(action));
    // The generator resumes only when the loop asks for the next action, so whatever the handler
    // reads from the store after this point already contains the group or assignment just sent.
    vesk.get(vesk::toWireJson(action));
  }
  return out;
}

using Lines = std::vector<std::string>;

// Each test gets its own store holding the root group "clients". The handler reads groups and
// assignments when it is built, so a test must fill the store before it calls handler(); what is
// added later may go unseen.
struct HandlerTest : ::testing::Test {
  StoreSession vesk;
  void SetUp() override { vesk.addGroup("clients", Value()); }
  // The directory is null here, which does for the description modes that read nothing from it.
  // Tests of the "directory" mode build their handler themselves.
  std::unique_ptr<DNbasedGroupHandler> handler(settings::GroupDescription description = settingsWith()) {
    return std::make_unique<DNbasedGroupHandler>("clients", vesk, nullptr, description);
  }
};

// The list names the units from the innermost outwards: room1 lies in school, school lies in the
// root. Creation runs the other way, because a group's parent has to exist before the group is
// sent. The client is assigned to the first name in the list alone.
TEST_F(HandlerTest, CreatesTheChainOutermostFirstThenAssigns) {
  auto h = handler();
  EXPECT_EQ(sendAll(vesk, h->processGroups("pc.x", texts({"room1", "school"}), Value())),
            (Lines{"create school below clients (None)", "create room1 below school (None)", "assign pc.x to room1"}));
  // A second client in the same units: the groups are on the server now.
  EXPECT_EQ(sendAll(vesk, h->processGroups("pc2.x", texts({"room1", "school"}), Value())),
            (Lines{"assign pc2.x to room1"}));
}

// A name can be used if no group bears it, or if the group bearing it is a host group below the
// wanted parent. Otherwise an underscore is added and the test repeated. With room1 below
// otherschool, a room1 wanted below school becomes room1_; if room1_ already lies below school it
// is reused and just the assignment is left.
TEST_F(HandlerTest, NameCollisionsGetAnUnderscore) {
  struct Case {
    const char* what;
    std::function<void(StoreSession&)> server;
    Value parents;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"inner group elsewhere",
       [](StoreSession& v) {
         v.addGroup("school", "clients");
         v.addGroup("otherschool", "clients");
         v.addGroup("room1", "otherschool");
       },
       texts({"room1", "school"}), Lines{"create room1_ below school (None)", "assign pc to room1_"}},
      {"renamed group from an earlier run is reused",
       [](StoreSession& v) {
         v.addGroup("school", "clients");
         v.addGroup("otherschool", "clients");
         v.addGroup("room1", "otherschool");
         v.addGroup("room1_", "school");
       },
       texts({"room1", "school"}), Lines{"assign pc to room1_"}},
      {"outer group elsewhere",
       [](StoreSession& v) { v.addGroup("school", "elsewhere"); },
       texts({"room1", "school"}),
       Lines{"create school_ below clients (None)", "create room1 below school_ (None)", "assign pc to room1"}},
      {"top-level host group", [](StoreSession& v) { v.addGroup("lab", Value()); }, texts({"lab"}),
       Lines{"create lab_ below clients (None)", "assign pc to lab_"}},
      {"product group of that name", [](StoreSession& v) { v.addGroup("lab", "clients", "ProductGroup"); },
       texts({"lab"}), Lines{"create lab_ below clients (None)", "assign pc to lab_"}},
      // Stored ids are compared unchanged, so an upper-case id is not seen.
      {"upper-case stored id", [](StoreSession& v) { v.addGroup("Lab", "clients"); }, texts({"lab"}),
       Lines{"create lab below clients (None)", "assign pc to lab"}},
      {"no groups", [](StoreSession&) {}, texts({}), Lines{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case has its own store in place of the fixture's, since the groups one case creates,
    // such as lab_, would count as existing groups in the next.
    StoreSession v;
    v.addGroup("clients", Value());
    c.server(v);
    // Built after the case has filled the store, because the handler works from the group list it
    // reads at construction.
    DNbasedGroupHandler h("clients", v, nullptr, settingsWith());
    EXPECT_EQ(sendAll(v, h.processGroups("pc", c.parents, Value())), c.expected);
  }
}

// The school group lies below "elsewhere", so the unit's group becomes school_, and that name is
// written into the very list the caller passed. A caller that still needs the directory's names
// afterwards has to keep a separate copy.
TEST_F(HandlerTest, RenamedParentIsChangedInTheCallersList) {
  vesk.addGroup("school", "elsewhere");
  Value parents = texts({"room1", "school"});
  auto h = handler();
  sendAll(vesk, h->processGroups("pc", parents, Value()));
  EXPECT_EQ(parents, texts({"room1", "school_"}));
}

// In "dn" mode a description is found by position, not by name: the unit at index i gets the DN
// from its component i onwards. For r1 (index 0) that is the whole DN, for s1 (index 1) the DN
// without its first component. With cn=computers in front, index 0 starts at cn=computers and
// index 1 at ou=r1, so s1 is described by the DN of r1.
TEST_F(HandlerTest, DescriptionsFromTheDistinguishedName) {
  auto h = handler(settingsWith("dn"));
  EXPECT_EQ(describeAll(test::collect(
                h->processGroups("pc", texts({"r1", "s1"}), Value("ou=r1,ou=s1,dc=example,dc=org")))),
            (Lines{"create s1 below clients (ou=s1,dc=example,dc=org)",
                   "create r1 below s1 (ou=r1,ou=s1,dc=example,dc=org)", "assign pc to r1"}));
  // A component between the name and the units shifts every description by one.
  StoreSession other;
  other.addGroup("clients", Value());
  DNbasedGroupHandler h2("clients", other, nullptr, settingsWith("dn"));
  EXPECT_EQ(describeAll(test::collect(h2.processGroups("pc", texts({"r1", "s1"}),
                                                       Value("cn=computers,ou=r1,ou=s1,dc=example,dc=org")))),
            (Lines{"create s1 below clients (ou=r1,ou=s1,dc=example,dc=org)",
                   "create r1 below s1 (cn=computers,ou=r1,ou=s1,dc=example,dc=org)", "assign pc to r1"}));
}

// Each group gets the description of its own unit, read by the unit's name
// (taken from the client's DN, escapes and all), whatever the naming rules
// made of the group's name.
TEST_F(HandlerTest, DescriptionsFromTheDirectory) {
  const std::string school = "ou=school,DC=example,DC=org";
  const auto unit = [&](const std::string& name) { return "ou=" + name + "," + school; };
  const auto organizationalUnit = [](const Value& description) {
    Value attributes = Value::map({{"objectClass", "organizationalUnit"}});
    // The attribute is left out altogether for a null description, which is how the lab below
    // comes to have none.
    if (!description.isNull()) attributes.mutableMap().set("description", description);
    return attributes;
  };
  test::MemoryDirectory directory;
  directory.add(school, organizationalUnit("The school"));
  // Several description values are joined with nothing between them: "Room" and " one" give "Room
  // one" because the second value brings its own space.
  directory.add(unit("room1"), organizationalUnit(texts({"Room", " one"})));
  directory.add(unit("lab"), organizationalUnit(Value()));
  // The group for this unit is called raeume. Looking the description up by the group's name would
  // find nothing, so the match has to use the name in the DN.
  directory.add(unit("Räume"), organizationalUnit("All rooms"));
  // The comma is escaped in the DN but plain in the group name "außenstelle, spandau". Splitting
  // the DN at each comma would tear this component in two and lose the description.
  directory.add(unit("Außenstelle\\, Spandau"), organizationalUnit("Branch office"));
  // This entry exists but is a referral and no organizational unit, so its group is created
  // without a description, and without the "No unit at" message that a missing entry causes.
  directory.add(unit("elsewhere"), Value::map({{"objectClass", "referral"}, {"ref", "ldap://other.example.org/ou=elsewhere"}}));
  struct Case {
    Value parents;
    std::string clientDn;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {texts({"room1", "school"}), "CN=pc," + unit("room1"),
       Lines{"create school below clients (The school)", "create room1 below school (Room one)", "assign pc to room1"}},
      // Names compare without regard to case.
      {texts({"room1", "school"}), "CN=pc,OU=Room1,OU=School,DC=Example,DC=org",
       Lines{"create school below clients (The school)", "create room1 below school (Room one)", "assign pc to room1"}},
      {texts({"lab", "school"}), "CN=pc," + unit("lab"),
       Lines{"create school below clients (The school)", "create lab below school (None)", "assign pc to lab"}},
      {texts({"raeume", "school"}), "CN=pc," + unit("Räume"),
       Lines{"create school below clients (The school)", "create raeume below school (All rooms)",
             "assign pc to raeume"}},
      {texts({"außenstelle, spandau", "school"}), "CN=pc," + unit("Außenstelle\\, Spandau"),
       Lines{"create school below clients (The school)", "create außenstelle, spandau below school (Branch office)",
             "assign pc to außenstelle, spandau"}},
      // A unit held by another server has no description here.
      {texts({"elsewhere", "school"}), "CN=pc," + unit("elsewhere"),
       Lines{"create school below clients (The school)", "create elsewhere below school (None)",
             "assign pc to elsewhere"}},
      // Units of the object category stand innermost and have no entry.
      {texts({"inner", "room1", "school"}), "CN=pc," + unit("room1"),
       Lines{"create school below clients (The school)", "create room1 below school (Room one)",
             "create inner below room1 (None)", "assign pc to inner"}},
      // A unit deleted since the computer search.
      {texts({"gone", "school"}), "CN=pc," + unit("gone"),
       Lines{"create school below clients (The school)", "create gone below school (None)", "assign pc to gone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clientDn);
    StoreSession v;
    v.addGroup("clients", Value());
    // One directory serves all the cases, and it records its searches. Without the reset,
    // searches[0] would stay the first search of the first case.
    directory.searches.clear();
    test::LogCapture log;
    // A new handler for each case matters, because a handler keeps the descriptions it has read.
    // With a shared one the school would be known after the first case and fewer searches would
    // reach the directory.
    DNbasedGroupHandler h("clients", v, &directory, settingsWith("directory"));
    EXPECT_EQ(sendAll(v, h.processGroups("pc", c.parents, Value(c.clientDn))), c.expected);
    // Stops the test if nothing was searched, since the next two checks index the first search.
    ASSERT_FALSE(directory.searches.empty());
    EXPECT_EQ(directory.searches[0].filter, "(objectClass=organizationalUnit)");
    EXPECT_EQ(directory.searches[0].pageSize, 700);
    // Of the cases, the unit called "gone" is the one named in a client DN without an entry in the
    // directory. The object category's "inner" is not part of its client's DN, so it causes no
    // message either.
    const bool missing = c.clientDn.find("gone") != std::string::npos;
    EXPECT_EQ(log.linesWith("No unit at").size(), missing ? 1u : 0u) << log.text();
  }
  // Building the handler without a directory is accepted even in "directory" mode; the failure
  // comes when a client with groups is processed.
  DNbasedGroupHandler without("clients", vesk, nullptr, settingsWith("directory"));
  EXPECT_THROW(test::collect(without.processGroups("pc", texts({"lab"}), Value("CN=pc," + unit("lab")))), Failure);
}

// Each unit is read once per run: the search for a unit keeps the
// descriptions of the units below it, found or not.
TEST_F(HandlerTest, EachUnitIsReadOncePerRun) {
  test::MemoryDirectory directory(
      "dn: ou=school,DC=example,DC=org\nobjectClass: organizationalUnit\ndescription: The school\n\n"
      "dn: ou=room1,ou=school,DC=example,DC=org\nobjectClass: organizationalUnit\ndescription: Room one\n\n"
      "dn: ou=lab,ou=school,DC=example,DC=org\nobjectClass: organizationalUnit\n");
  // The one handler serves both runs below, as the descriptions it has read are kept with it.
  DNbasedGroupHandler h("clients", vesk, &directory, settingsWith("directory"));
  const auto run = [&](const char* room, const char* dn) {
    return sendAll(vesk, h.processGroups(std::string("pc-") + room, texts({room, "school"}), Value(dn)));
  };
  EXPECT_EQ(run("room1", "CN=a,ou=room1,ou=school,DC=example,DC=org"),
            (Lines{"create school below clients (The school)", "create room1 below school (Room one)",
                   "assign pc-room1 to room1"}));
  // Two units cost two searches, the room's first and then the school's, although the groups are
  // created in the opposite order.
  ASSERT_EQ(directory.searches.size(), 2u);
  EXPECT_EQ(directory.searches[0].base, "ou=room1,ou=school,DC=example,DC=org");
  EXPECT_EQ(directory.searches[1].base, "ou=school,DC=example,DC=org");
  // The school's search has read the lab already, whatever the case of its name.
  EXPECT_EQ(run("lab", "CN=b,OU=Lab,OU=School,DC=example,DC=org"),
            (Lines{"create lab below school (None)", "assign pc-lab to lab"}));
  // The count is still two. The school's search also returned the lab, and that the lab has no
  // description was remembered as well; forgetting units without one would cost a third search
  // here. The second DN writes OU=Lab,OU=School, so the kept entries are found without regard to
  // case.
  EXPECT_EQ(directory.searches.size(), 2u);
}

// The third argument of processGroups is the client's DN in the "dn" and "directory" modes. In
// this mode it is used as the description itself, unchanged.
TEST_F(HandlerTest, OtherDescriptionModesPassTheDescriptionThrough) {
  auto h = handler(settingsWith("none"));
  EXPECT_EQ(describeAll(test::collect(h->processGroups("pc", texts({"r1"}), Value("given")))),
            (Lines{"create r1 below clients (given)", "assign pc to r1"}));
}

// This holds for a handler on which sendOnlyChanges was not called. With it switched on, the same
// list gives a and a_, as the last case of the PathGroups test shows.
TEST_F(HandlerTest, UnitInsideUnitOfTheSameNameFails) {
  auto h = handler();
  // Stands outside the try block because asking for the stream does not fail. The check runs when
  // collect pulls the actions, so a caller has to expect the failure while iterating.
  auto actions = h->processGroups("pc", texts({"a", "a"}), Value());
  try {
    test::collect(std::move(actions));
    FAIL() << "expected a failure";
  } catch (const ValueFailure& e) {
    EXPECT_STREQ(e.what(), "Groupname is same as parent groupname. Forbidden!");
  }
}

// The message is the one createHostGroupCommand gives for an empty id. An empty unit name thus
// ends the client's stream with a failure and is not passed over.
TEST_F(HandlerTest, EmptyGroupNameFails) {
  auto h = handler();
  try {
    test::collect(h->processGroups("pc", texts({""}), Value()));
    FAIL() << "expected a failure";
  } catch (const ValueFailure& e) {
    EXPECT_STREQ(e.what(), "Missing group id!");
  }
}

// One handler serves both clients. If it kept the creations it has emitted beyond the client they
// were made for, pc2 would get the assignment alone and a dry run would report less for later
// clients.
TEST_F(HandlerTest, DryRunReportsTheSameCreationForEveryClient) {
  auto h = handler();
  for (const char* client : {"pc1", "pc2"}) {
    SCOPED_TRACE(client);
    // Nothing is sent, so the re-read list still lacks the group.
    EXPECT_EQ(describeAll(test::collect(h->processGroups(client, texts({"lab"}), Value()))),
              (Lines{"create lab below clients (None)", std::string("assign ") + client + " to lab"}));
  }
}

TEST_F(HandlerTest, GroupListIsReadAgainAfterEachClientWithGroups) {
  auto h = handler();
  // Drops the requests made while the handler was built, so that the count below covers the two
  // clients only.
  vesk.clearRequests();
  test::collect(h->processGroups("pc1", texts({"lab"}), Value()));
  test::collect(h->processGroups("pc2", texts({}), Value()));
  // One read for two clients: pc1 had a group and caused it, pc2 had an empty list and did not.
  EXPECT_EQ(vesk.methods(), (Lines{"group_getObjects"}));
}

// The assignments are tried in the order of the mapping. "outside" has no path to the root and is
// passed over; r1 leads through s1 to clients and is taken. The assignment to s1 would qualify
// too, but one call returns one action at most.
TEST_F(HandlerTest, DeleteGroupAssignmentsRemovesOneBelowTheRoot) {
  vesk.addGroup("outside", Value());
  vesk.addGroup("s1", "clients");
  vesk.addGroup("r1", "s1");
  vesk.assign("pc", "outside");
  vesk.assign("pc", "r1");
  vesk.assign("pc", "s1");
  vesk.assign("other", "outside");
  auto h = handler();
  vesk.clearRequests();
  const vesk::Action action = h->deleteGroupAssignments("pc");
  EXPECT_EQ(describe(action), "unassign pc from r1");
  // Index 1 is r1's record, after "outside" at index 0. The action carries the record as the
  // server gave it, not one rebuilt from client and group.
  EXPECT_EQ(action["params"][0], h->clientGroupMapping()[1]) << "the cached record, unchanged";
  // The first call is answered from the mapping read at construction.
  EXPECT_TRUE(vesk.requests.empty());

  // "other" is assigned to "outside" alone, so there is nothing to remove and the result is null.
  // The mapping is fetched during this second call and not at the end of the first, so a caller
  // may send the first unassignment in between.
  EXPECT_TRUE(h->deleteGroupAssignments("other").isNull());
  EXPECT_EQ(vesk.methods(), (Lines{"objectToGroup_getObjects"})) << "mapping read again";
}

TEST_F(HandlerTest, DeleteGroupAssignmentsHandsOutTheRecordAsTheServerWroteIt) {
  // Records of several forms: members in another order, one more member, ids of another kind.
  vesk.addGroup("r1", "clients");
  // The first record names a group that is not in the group list, the second a client with the
  // number 7 as its id. Both have to be passed over without a failure for the third, at index 2,
  // to be found.
  for (const char* record :
       {R"({"objectId": "pc", "type": "ObjectToGroup", "groupId": "outside", "groupType": "HostGroup"})",
        R"({"objectId": 7, "groupId": "r1"})",
        R"({"groupId": "r1", "objectId": "pc", "groupType": "HostGroup", "type": "ObjectToGroup", "note": "ä\"x"})"})
    vesk.append("objectToGroups", parseJson(record));
  auto h = handler();
  EXPECT_EQ(h->clientGroupMapping(), vesk.assignments());
  const vesk::Action action = h->deleteGroupAssignments("pc");
  // Compared as text, so the order of the members and the escaped quote in the additional note
  // count too.
  EXPECT_EQ(action["params"][0].quotedText(), vesk.assignments()[2].quotedText());
}

// The handler's root is "Clients" while the server has "clients". Looking for lab's place accepts
// the parent, so no second lab is created. Walking up from lab for the removal compares exactly,
// never meets "Clients", and returns null. A root group spelled otherwise than on the server
// therefore leaves assignments in place.
TEST_F(HandlerTest, RootGroupMatchesExactly) {
  vesk.addGroup("lab", "clients");
  vesk.assign("pc", "lab");
  DNbasedGroupHandler h("Clients", vesk, nullptr, settingsWith());
  // Placement ignores case, the root test does not.
  EXPECT_EQ(describeAll(test::collect(h.processGroups("pc", texts({"lab"}), Value()))), (Lines{"assign pc to lab"}));
  EXPECT_TRUE(h.deleteGroupAssignments("pc").isNull());
}

// The walk from a group to its parent has to end without reaching the root: a leads to b and back
// to a, and "self" leads to itself at once. Both count as lying outside the root, so neither
// client loses anything.
TEST_F(HandlerTest, CycleInTheServersGroupsIsNotBelowTheRoot) {
  vesk.addGroup("a", "b");
  vesk.addGroup("b", "a");
  vesk.addGroup("self", "self");
  vesk.assign("pc", "a");
  vesk.assign("pc2", "self");
  auto h = handler();
  EXPECT_TRUE(h->deleteGroupAssignments("pc").isNull());
  EXPECT_TRUE(h->deleteGroupAssignments("pc2").isNull());
}

// The parents run 7, 8, 7. The ids are numbers here, so recognising a group already passed must
// not depend on the id being text.
TEST_F(HandlerTest, CycleOfGroupsWithNumericIdsEndsToo) {
  vesk.append("groups", Value::map({{"id", 7}, {"parentGroupId", 8}, {"type", "HostGroup"}}));
  vesk.append("groups", Value::map({{"id", 8}, {"parentGroupId", 7}, {"type", "HostGroup"}}));
  vesk.append("objectToGroups", Value::map({{"groupId", 7}, {"objectId", "pc"}}));
  auto h = handler();
  EXPECT_TRUE(h->deleteGroupAssignments("pc").isNull());
}

// Consumers have to skip null entries. This strategy has no work left after the clients, yet its
// stream still yields one entry before it ends.
TEST_F(HandlerTest, PostProcessingIsOneEmptyEntry) {
  auto h = handler();
  auto stream = h->postClientProcessing();
  auto first = stream.next();
  // Checked with ASSERT because the next line dereferences the optional.
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->isNull());
  EXPECT_FALSE(stream.next().has_value());
}

// The group "elsewhere" is not in the group list, so gone2 has no assignment below the root. The
// null that deleteGroupAssignments returns for such a client does not reach the stream.
TEST_F(HandlerTest, ProcessDeletedClientsSkipsClientsWithoutAssignmentBelowRoot) {
  vesk.addGroup("lab", "clients");
  vesk.assign("gone1", "lab");
  vesk.assign("gone2", "elsewhere");
  auto h = handler();
  EXPECT_EQ(describeAll(test::collect(processDeletedClients(*h, {"gone1", "gone2"}))),
            (Lines{"unassign gone1 from lab"}));
}

// The DN strategy's clean-up is one phase: each absent client that still
// holds an assignment below the root group loses one, and only those count
// for the brake. It reads no ignore list and asks the server nothing.
TEST_F(HandlerTest, AbsentClientCleanupCountsAndRemovesOnlyAssignmentsBelowTheRoot) {
  vesk.addGroup("lab", "clients");
  for (const char* client : {"gone1", "present"}) vesk.assign(client, "lab");
  vesk.assign("gone2", "elsewhere");
  auto h = handler();
  vesk.clearRequests();
  const vesk::IdSet serverClients = {"gone1", "gone2", "present"};
  // Of the three unmatched ids, depot.x is not among the server's clients and gone2 is assigned
  // outside the root, which leaves gone1. "present" has the same assignment as gone1 but is not
  // unmatched, so it is not touched.
  AbsentClientCleanup cleanup = test::absentClientCleanup(*h, serverClients, {"gone1", "gone2", "depot.x"}, true, true);
  EXPECT_EQ(cleanup.reach.clients, 1u);
  EXPECT_EQ(cleanup.reach.assignments, 1u);
  // The counts come from the lists read at construction, so the extent of the clean-up is known
  // before anything is sent.
  EXPECT_TRUE(vesk.requests.empty());
  ASSERT_EQ(cleanup.phases.size(), 1u);
  EXPECT_EQ(cleanup.phases[0].name, "clean-up of absent clients");
  EXPECT_EQ(describeAll(test::collect(cleanup.phases[0].actions())), (Lines{"unassign gone1 from lab"}));
  EXPECT_EQ(serverClients.size(), 3u) << "the caller's set is left as it was";
}

// Sending only changes, a unit's group is the one below its parent that
// bears its name with the fewest suffixes: no group is renumbered when a
// same-named one elsewhere goes away, and only a unit without one gets the
// first free name.
TEST(PathGroups, AUnitKeepsTheGroupBelowItsParentWhateverItsSuffix) {
  struct Case {
    const char* what;
    std::function<void(StoreSession&)> server;
    Value parents;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"the first same-named room went away",
       [](StoreSession& v) {
         // No group bears the plain name any more, yet the unit stays with "raum 1_", the one
         // below s2. "raum 1__" belongs to s3 and is not considered.
         v.addGroup("s2", "clients");
         v.addGroup("raum 1_", "s2");
         v.addGroup("s3", "clients");
         v.addGroup("raum 1__", "s3");
       },
       texts({"raum 1", "s2"}), Lines{"assign pc to raum 1_"}},
      {"the plain name below the parent wins over a suffixed one",
       [](StoreSession& v) {
         // The suffixed group is added first, so taking the first match in the list's order would
         // pick the wrong one.
         v.addGroup("s2", "clients");
         v.addGroup("raum 1__", "s2");
         v.addGroup("raum 1", "s2");
       },
       texts({"raum 1", "s2"}), Lines{"assign pc to raum 1"}},
      {"a new unit takes the first free name",
       [](StoreSession& v) {
         // "raum 1" and "raum 1_" exist below other parents and none of the two lies below s3. The
         // names are therefore tried on until "raum 1__", which no group bears.
         v.addGroup("s1", "clients");
         v.addGroup("raum 1", "s1");
         v.addGroup("s2", "clients");
         v.addGroup("raum 1_", "s2");
         v.addGroup("s3", "clients");
       },
       texts({"raum 1", "s3"}), Lines{"create raum 1__ below s3 (None)", "assign pc to raum 1__"}},
      {"a renamed outer unit: the inner ones get new groups below it",
       [](StoreSession& v) {
         // Nothing ties building b to building a, so it is a new unit. "floor 1" is taken below
         // building a, hence floor 1_ for the new one; the old groups are left as they are.
         v.addGroup("building a", "clients");
         v.addGroup("floor 1", "building a");
       },
       texts({"floor 1", "building b"}),
       Lines{"create building b below clients (None)", "create floor 1_ below building b (None)",
             "assign pc to floor 1_"}},
      {"a unit whose name ends in the suffix keeps its own group",
       [](StoreSession& v) {
         // The name lab_ is taken as it stands. Reading it as lab with a suffix would put the
         // client in the wrong unit's group.
         v.addGroup("lab", "clients");
         v.addGroup("lab_", "clients");
       },
       texts({"lab_"}), Lines{"assign pc to lab_"}},
      {"a unit inside a unit of its own name", [](StoreSession&) {}, texts({"a", "a"}),
       Lines{"create a below clients (None)", "create a_ below a (None)", "assign pc to a_"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSession v;
    v.addGroup("clients", Value());
    c.server(v);
    DNbasedGroupHandler h("clients", v, nullptr, settingsWith());
    // Switches to the naming these cases describe, and has to be set before the client is
    // processed.
    h.sendOnlyChanges(true);
    EXPECT_EQ(sendAll(v, h.processGroups("pc", c.parents, Value())), c.expected);
  }
}

// The client holds four assignments. "outside" is not below the root and "loaners" is ignored, so
// both stay; old1 and old2 go, in the order of the mapping, and the assignment to lab comes last.
TEST_F(HandlerTest, SendingOnlyChangesAMovedClientKeepsOnlyItsDirectoryGroupBelowTheRoot) {
  for (const char* group : {"old1", "old2", "lab"}) vesk.addGroup(group, "clients");
  vesk.addGroup("loaners", "clients");
  vesk.addGroup("outside", Value());
  for (const char* group : {"old1", "outside", "loaners", "old2"}) vesk.assign("pc", group);
  auto h = handler();
  h->sendOnlyChanges(true);
  h->ignore({.clients = {}, .groups = {"loaners"}});
  EXPECT_EQ(sendAll(vesk, h->relocateClient("pc", texts({"lab"}), Value())),
            (Lines{"unassign pc from old1", "unassign pc from old2", "assign pc to lab"}));
  // An ignored client keeps every assignment.
  vesk.assign("kiosk", "old1");
  // A second handler is needed because the first read its mapping before kiosk was assigned to
  // old1.
  auto kept = handler();
  kept->sendOnlyChanges(true);
  kept->ignore({.clients = {"kiosk"}, .groups = {}});
  EXPECT_EQ(sendAll(vesk, kept->relocateClient("kiosk", texts({"lab"}), Value())), (Lines{"assign kiosk to lab"}));
}

// An ignored group protects what lies below it too: "lent" is assigned to shelf, which is below
// loaners, and so keeps its assignment to lab as well. "kiosk" is protected by its own name. That
// leaves "gone" as the one client in reach.
TEST_F(HandlerTest, IgnoreListsProtectClientsAndGroupsInTheCleanUp) {
  vesk.addGroup("lab", "clients");
  vesk.addGroup("loaners", "clients");
  vesk.addGroup("shelf", "loaners");
  vesk.addGroup("spare", "clients");
  vesk.addGroup("empty", "clients");
  vesk.assign("gone", "lab");
  vesk.assign("kiosk", "lab");
  vesk.assign("lent", "shelf");
  vesk.assign("lent", "lab");
  auto h = handler();
  h->sendOnlyChanges(true);
  h->ignore({.clients = {"kiosk"}, .groups = {"loaners", "spare"}});
  AbsentClientCleanup cleanup =
      test::absentClientCleanup(*h, {"gone", "kiosk", "lent"}, {"gone", "kiosk", "lent"}, true, true);
  // "lent" is in an ignored group, so the clean-up leaves it alone as it does "kiosk".
  EXPECT_EQ(cleanup.reach.clients, 1u);
  EXPECT_EQ(describeAll(test::collect(cleanup.phases[0].actions())), (Lines{"unassign gone from lab"}));
  // Of the groups below the root, lab still has clients, loaners and spare are ignored, and shelf
  // lies below loaners and holds "lent". "empty" is the one group left to delete; spare has no
  // clients either and stays because of the ignore list.
  const auto view = h->groupView();
  EXPECT_EQ(describeAll(test::collect(emptyGroupDeletions(*view, "clients", h->sparedGroups(*view)))),
            (Lines{"delete empty"}));
}

// Null and empty text are treated alike, for the id as for the parent.
TEST(GroupActions, CreationValueFailures) {
  struct Case {
    Value id, parent;
    bool allowEmptyParent;
    const char* message;
  };
  const std::vector<Case> cases = {
      {Value(""), Value("root"), false, "Missing group id!"},
      {Value(), Value("root"), false, "Missing group id!"},
      {Value("g"), Value(), false, "Missing ID for parent or root group."},
      {Value("g"), Value(""), false, "Missing ID for parent or root group."},
      {Value("g"), Value("g"), false, "Groupname is same as parent groupname. Forbidden!"},
  };
  for (const auto& c : cases) {
    try {
      createHostGroupCommand(c.id, c.parent, {}, {}, c.allowEmptyParent);
      // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test at the first
      // miss. The quoted id tells a null from an empty text.
      ADD_FAILURE() << "no failure for " << c.id.quotedText();
    } catch (const ValueFailure& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // With allowEmptyParent a null parent is accepted, and parentGroupId is still written, as null,
  // rather than left out.
  const vesk::Action topLevel = createHostGroupCommand(Value("g"), Value(), Value("d"), Value("n"), true);
  EXPECT_EQ(topLevel["params"][0], Value::map({{"id", "g"},
                                               {"description", "d"},
                                               {"notes", "n"},
                                               {"parentGroupId", Value()},
                                               {"type", "HostGroup"}}));
}

TEST(GroupActions, DefinitionIsSharedWithTheActionAndLowerCased) {
  const vesk::Action action = createHostGroupCommand(Value("Lab"), Value("clients"));
  const vesk::GroupRecord& definition = getGroupDefinition(action);
  EXPECT_EQ(definition.id, Value("lab"));
  EXPECT_EQ(action["params"][0]["id"], Value("lab"));
  // Both hold the same map and not two equal ones; a copy would pass the checks above but not this
  // one. A change made through one is therefore seen in the other.
  EXPECT_EQ(definition.value().mapPtr(), action["params"][0].mapPtr());
}

// The parent is the next name in the list, returned as the list spells it. The last name and a
// name that is not in the list both give the root, so the result does not tell these two apart.
TEST(GroupActions, ParentLookupIgnoresCase) {
  const Value parents = texts({"Room", "school"});
  EXPECT_EQ(getParent("room", parents, "root"), "school");
  EXPECT_EQ(getParent("school", parents, "root"), "root");
  EXPECT_EQ(getParent("missing", parents, "root"), "root");
}

}  // namespace
}  // namespace vdc::grouphandling
