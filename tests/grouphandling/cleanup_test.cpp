// The clean-up of absent clients and of empty groups against the in-process server.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "common/json.h"
#include "directoryconnector/grouphandling/cleanup.h"
#include "store_session.h"
#include "streams.h"
#include "support/values.h"

namespace vdc::grouphandling {
namespace {

using test::describe;
using test::StoreSession;
using Lines = std::vector<std::string>;

struct CleanUpTest : ::testing::Test {
  StoreSession vesk;
  ServerGroupView server{vesk};
  // The root clients has the children room and keep, and keep has keep-inner below it. The group
  // outside is a second root, which a walk down from clients does not reach.
  void SetUp() override {
    vesk.addGroup("clients", Value());
    vesk.addGroup("room", "clients");
    vesk.addGroup("keep", "clients");
    vesk.addGroup("keep-inner", "keep");
    vesk.addGroup("outside", Value());
  }
};

TEST_F(CleanUpTest, AbsentClientsLoseEveryAssignmentAndAreGathered) {
  const std::vector<std::pair<const char*, const char*>> assignments = {
      {"a", "room"},  {"a", "outside"},      {"a", "not_in_directory"},
      {"b", "room"}, {"listed", "room"}, {"grouped", "keep-inner"}};
  for (const auto& [client, group] : assignments) vesk.assign(client, group);
  // narrowToAbsentClients changes this set in place. 'present' goes because hostIDs lacks it,
  // 'depot.x' is not added because it is not in the set, 'listed' is ignored by name, and
  // 'grouped' is ignored through keep-inner, which lies below the ignored group keep.
  vesk::IdSet clients = {"a", "b", "listed", "grouped", "present"};
  const vesk::IdSet hostIDs = {"a", "b", "listed", "grouped", "depot.x"};
  const Value behaviour = Value::map(
      {{"vesk_clients_to_ignore", Value::map({{"clients", Value::list({"listed"})}, {"groups", Value::list({"keep"})}})}});
  narrowToAbsentClients(server, clients, hostIDs, vdc::settings::BehaviourSettings::fromMap(behaviour).veskClientsToIgnore.get());
  EXPECT_EQ(clients, (vesk::IdSet{"a", "b"}));

  // Keeps the queries of the narrowing out of the count taken below.
  vesk.clearRequests();
  Lines seen;
  std::size_t queriesBeforeB = 0;
  // Each action is sent before the next one is drawn from the stream, so a later query of the
  // stream sees the effect of the earlier actions.
  for (vesk::Action& action : notInDirectoryActions(server, clients)) {
    seen.push_back(describe(action));
    // Read before this action is sent. The expected 6 requests are the creation of the group, a's
    // query, a's three deletions and b's query.
    if (seen.back() == "unassign b from room") queriesBeforeB = vesk.requests.size();
    vesk.get(vesk::toWireJson(action));
  }
  // The removals all come before the first new assignment. Client a is therefore taken out of
  // not_in_directory as well and put back at the end.
  EXPECT_EQ(seen, (Lines{"create not_in_directory below None (Clients that are not in the directory.)", "unassign a from room", "unassign a from outside",
                         "unassign a from not_in_directory", "unassign b from room", "assign a to not_in_directory",
                         "assign b to not_in_directory"}));
  // a's query, its three deletions, then b's query.
  EXPECT_EQ(queriesBeforeB, 6u) << "each client's query follows the deletions of the one before";
  const Value group = Value::map({{"id", "not_in_directory"},
                                  {"description", "Clients that are not in the directory."},
                                  {"notes", Value()},
                                  {"parentGroupId", Value()},
                                  {"type", "HostGroup"}});
  EXPECT_EQ(test::collect(createDeletedClientGroup())[0]["params"], Value::list({group}));
}

TEST_F(CleanUpTest, WithoutIgnoreListsNoMembershipQueryIsMade) {
  // A missing key, a null, and a map whose only list is null each count as having no ignore list.
  // The clients are still narrowed by hostIDs, which drops 'present' without a request.
  for (const Value& behaviour : {Value::newMap(), Value::map({{"vesk_clients_to_ignore", Value()}}),
                                 Value::map({{"vesk_clients_to_ignore", Value::map({{"clients", Value()}})}})}) {
    SCOPED_TRACE(behaviour.quotedText());
    vesk.clearRequests();
    vesk::IdSet clients = {"a", "present"};
    narrowToAbsentClients(server, clients, {"a"}, vdc::settings::BehaviourSettings::fromMap(behaviour).veskClientsToIgnore.get());
    EXPECT_EQ(clients, (vesk::IdSet{"a"}));
    EXPECT_TRUE(vesk.requests.empty());
  }
}

// A misspelt list must not leave the clients it names unprotected.
TEST_F(CleanUpTest, IgnoreListsOfAnotherShapeFail) {
  // A bare list in place of the map, a text in place of a list, and a number among the group
  // names.
  for (const Value& ignore : {Value::list({"a"}), Value::map({{"clients", "a"}}),
                              Value::map({{"groups", Value::list({5})}})}) {
    SCOPED_TRACE(ignore.quotedText());
    vesk::IdSet clients = {"a"};
    // The conversion of the value stands inside the macro, so the failure counts whether it arises
    // there or in the narrowing.
    EXPECT_THROW(narrowToAbsentClients(server, clients, {"a"}, vdc::settings::IgnoreLists::fromValue(ignore)),
                 TypeFailure);
  }
}

TEST_F(CleanUpTest, IdentWithoutGroupFailsNamingIt) {
  // Replaces the server's answer with an ident that has a type but no group id after it.
  vesk.cannedBodies["objectToGroup_getIdents"] = R"({"result": ["HostGroup"], "error": null})";
  try {
    test::collect(deleteAllGroupAssignments(server, {"pc"}));
    FAIL() << "expected an index failure";
  } catch (const IndexFailure& e) {
    EXPECT_STREQ(e.what(), "No group id in the assignment 'HostGroup' of 'pc'");
  }
}

TEST_F(CleanUpTest, GroupsAndClientsBelowAGroup) {
  vesk.addGroup("product", "clients", "ProductGroup");
  vesk.assign("deep", "keep-inner");
  vesk.assign("top", "keep");
  // The start group is not part of this result, and neither is product, whose type is not
  // HostGroup. The client walk does include its start groups: keep gives its own 'top' and also
  // 'deep' from keep-inner.
  EXPECT_EQ(getGroupsInGroup(server, "clients"), (vesk::IdSet{"room", "keep", "keep-inner"}));
  EXPECT_EQ(getClientsInGroup(server, {"keep"}), (vesk::IdSet{"deep", "top"}));
  EXPECT_EQ(getClientsInGroup(server, {"keep-inner", "room"}), (vesk::IdSet{"deep"}));
}

TEST_F(CleanUpTest, CycleOfGroupsEndsTheWalks) {
  // Each group names the other as its parent, so a walk that did not remember the groups it had
  // visited would not end. Here loop-a lies below itself, yet it is not reported.
  vesk.addGroup("loop-a", "loop-b");
  vesk.addGroup("loop-b", "loop-a");
  vesk.assign("pc", "loop-b");
  EXPECT_EQ(getGroupsInGroup(server, "loop-a"), (vesk::IdSet{"loop-b"}));
  EXPECT_EQ(getClientsInGroup(server, {"loop-a"}), (vesk::IdSet{"pc"}));
}

TEST_F(CleanUpTest, EmptyGroupsBelowTheRoot) {
  struct Case {
    const char* what;
    const char* assignedTo;  // null: nobody
    std::set<std::string> deleted;
  };
  // A group is kept if it or a group below it has a client: pc in keep-inner also saves keep,
  // while pc in keep does not save keep-inner. The root is not deleted even when nobody is
  // assigned.
  const std::vector<Case> cases = {
      {"client in the grandchild", "keep-inner", {"room"}},
      {"client in the child", "keep", {"room", "keep-inner"}},
      {"nobody anywhere", nullptr, {"room", "keep", "keep-inner"}},
      {"client outside the root", "outside", {"room", "keep", "keep-inner"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the assignments are cleared. The groups are still there for the next case because the
    // deletions are described and not sent.
    vesk.clear("objectToGroups");
    if (c.assignedTo) vesk.assign("pc", c.assignedTo);
    auto stream = emptyGroupDeletions(server, "clients");
    const std::size_t queries = vesk.requests.size();
    std::set<std::string> deleted;
    // Cuts off the seven characters of "delete ". Gathering into a set leaves the order of the
    // deletions untested.
    for (const vesk::Action& action : test::collect(std::move(stream))) deleted.insert(describe(action).substr(7));
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(vesk.requests.size(), queries) << "every query is made before the stream is handed over";
  }
}

// A run that sends only changes reads the handler's caches: the groups below
// the root are its host groups alone, so a product group there, empty of
// clients as it always is, is never deleted; an empty host group is.
TEST(CachedCleanUp, AGroupBelowTheRootThatIsNoHostGroupIsNeverDeleted) {
  GroupCache groups(parseJson(R"([
    {"id": "clients", "type": "HostGroup", "parentGroupId": null},
    {"id": "software", "type": "ProductGroup", "parentGroupId": "clients"},
    {"id": "room", "type": "HostGroup", "parentGroupId": "clients"},
    {"id": "lab", "type": "HostGroup", "parentGroupId": "clients"}
  ])"));
  AssignmentCache assignments;
  // Gives lab a client, which leaves room as the only empty host group.
  assignments.append(vesk::Assignment::fromServer(Value::map(
      {{"groupId", "lab"}, {"objectId", "pc.example"}, {"groupType", "HostGroup"}, {"type", "ObjectToGroup"}})));
  CachedGroupView view(groups, assignments);
  Lines deleted;
  for (const vesk::Action& action : test::collect(emptyGroupDeletions(view, "clients")))
    deleted.push_back(describe(action));
  EXPECT_EQ(deleted, Lines{"delete room"});
}

// A group the clean-up creates through the cached view (not_in_directory)
// is known to the view afterwards: found, and listed below its parent.
TEST(CachedCleanUp, AGroupCreatedThroughTheViewIsKnownToIt) {
  GroupCache groups(parseJson(R"([{"id": "clients", "type": "HostGroup", "parentGroupId": null}])"));
  AssignmentCache assignments;
  CachedGroupView view(groups, assignments);
  const vesk::GroupRecord created =
      vesk::GroupRecord::fromServer(parseJson(R"({"id": "gathered", "type": "HostGroup", "parentGroupId": "clients"})"));
  view.groupCreated(created);
  // Stops the test if the group is unknown, since the next line dereferences the pointer.
  ASSERT_NE(view.knownGroup("gathered"), nullptr);
  EXPECT_EQ(*view.knownGroup("gathered"), created);
  ASSERT_EQ(view.groupsBelow("clients").size(), 1u);
  // An entry listed below a parent holds id and type alone; the parent's id is left out, unlike in
  // the record compared above.
  EXPECT_EQ(view.groupsBelow("clients")[0].value().quotedText(), "{'id': 'gathered', 'type': 'HostGroup'}");
  // Told again of a group it holds, it keeps the one entry.
  view.groupCreated(created);
  EXPECT_EQ(view.groupsBelow("clients").size(), 1u);
}

}  // namespace
}  // namespace vdc::grouphandling
