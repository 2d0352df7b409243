// The group cache's lookups give what a scan of the list in order gives.
#include <gtest/gtest.h>

#include "common/json.h"
#include "directoryconnector/grouphandling/group_cache.h"
#include "directoryconnector/grouphandling/groups.h"

namespace vdc::grouphandling {
namespace {

Value serverGroups() {
  return parseJson(R"([
    {"id": "Unit1", "type": "HostGroup", "parentGroupId": "Clients"},
    {"id": "unit2", "type": "HostGroup", "parentGroupId": null},
    {"id": "unit2", "type": "HostGroup", "parentGroupId": "schools"},
    {"id": "unit2", "type": "HostGroup", "parentGroupId": "later"},
    {"id": "unit3", "type": "ProductGroup", "parentGroupId": "clients"},
    {"id": "unit4", "type": "HostGroup"},
    {"id": 7, "type": "HostGroup", "parentGroupId": "clients"},
    "not a definition"
  ])");
}

TEST(GroupCache, LookupsFollowTheOrderAndCaseRulesOfTheList) {
  const GroupCache groups(serverGroups());
  struct Case {
    std::string name, parent;
    bool exists, rightParent;
  };
  const Case cases[] = {
      {"Unit1", "clients", false, true},   // the id is compared with the lower-cased name; parents ignore case
      {"UNIT2", "SCHOOLS", true, true},    // a host group without parent is passed over; the first with one counts
      {"unit2", "later", true, false},
      {"unit3", "clients", true, false},   // only host groups have a parent to test
      {"unit4", "", true, false},          // no parent member
      {"unit5", "clients", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(groupExistsInVesk(c.name, groups), c.exists) << c.name;
    EXPECT_EQ(hasGroupRightParent(c.name, c.parent, groups), c.rightParent) << c.name;
  }
  ASSERT_NE(groups.find(Value(7)), nullptr);
  EXPECT_EQ(groups.find(Value(7))->parentGroupId, Value("clients"));
}

TEST(GroupCache, AddedGroupsLastUntilTheListIsReadAgain) {
  Value server = serverGroups();
  GroupCache groups(server);
  groups.add(vesk::GroupRecord::fromServer(parseJson(R"({"id": "unit1", "type": "HostGroup", "parentGroupId": "clients"})")));
  groups.add(vesk::GroupRecord::fromServer(parseJson(R"({"id": "unit2", "type": "HostGroup", "parentGroupId": "clients"})")));
  EXPECT_TRUE(groupExistsInVesk("unit1", groups));
  EXPECT_TRUE(hasGroupRightParent("unit1", "clients", groups));
  EXPECT_FALSE(hasGroupRightParent("unit2", "clients", groups));  // the server's definition comes first

  // A repeated answer hands out the same list, cut back to the server's items.
  server.mutableList().resize(serverGroups().asList().size());
  groups.replace(server);
  EXPECT_FALSE(groupExistsInVesk("unit1", groups));

  groups.add(vesk::GroupRecord::fromServer(parseJson(R"({"id": "unit1", "type": "HostGroup", "parentGroupId": "clients"})")));
  groups.replace(parseJson(R"([{"id": "unit9", "type": "HostGroup", "parentGroupId": "clients"}])"));
  EXPECT_FALSE(groupExistsInVesk("unit1", groups));
  EXPECT_FALSE(groupExistsInVesk("unit2", groups));
  EXPECT_TRUE(hasGroupRightParent("unit9", "clients", groups));
  EXPECT_EQ(groups.list().asList().size(), 1u);
}

}  // namespace
}  // namespace vdc::grouphandling
