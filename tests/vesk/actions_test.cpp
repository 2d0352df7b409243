// The calls as the builders make them: the wire text the server gets, and the
// form in which logs and the dry-run report show a call that carries a secret.
#include <gtest/gtest.h>

#include "directoryconnector/vesk/actions.h"

namespace vdc::vesk {
namespace {

// Whole strings are compared, so the order of the members, the spacing and the explicit nulls
// count as much as the values. An action has id 1 until setId() gives it another number, hence the
// 1 in each expected text.
TEST(Actions, EachBuilderWritesItsRequest) {
  // "extra" plays a field that the builders do not set themselves. A deletion must send the
  // server's record back with it, whereas a created assignment has just the four usual members.
  const Value record = Value::map({{"groupId", "room1"}, {"objectId", "pc.x"}, {"groupType", "HostGroup"},
                                   {"type", "ObjectToGroup"}, {"extra", 1}});
  // Null arguments keep their place. The params of a client creation are positional: the absent
  // notes still fill the fourth slot, so that "aa" stays fifth and the one-time password eighth.
  const std::vector<std::pair<Action, std::string>> cases = {
      {backendInfo(), R"({"method": "backend_info", "id": 1, "params": []})"},
      {exitCall(), R"({"method": "backend_exit", "id": 1, "params": []})"},
      {clientHosts(Value::list({"description"})),
       R"({"method": "host_getObjects", "id": 1, "params": [["description"], {"type": "VeskClient"}]})"},
      {hostGroupsBelow("root"),
       R"({"method": "group_getObjects", "id": 1, "params": [["id"], {"parentGroupId": "root", "type": "HostGroup"}]})"},
      {assignmentsOfGroup("room1"),
       R"({"method": "objectToGroup_getObjects", "id": 1, "params": [["objectId"], {"groupId": "room1", "groupType": "HostGroup"}]})"},
      {assignmentIdentsOfClient("pc.x"),
       R"({"method": "objectToGroup_getIdents", "id": 1, "params": [[], {"objectId": "pc.x", "groupType": "HostGroup"}]})"},
      {clientCreation("pc.x", {.description = "d", .notes = Value(), .hardwareAddress = "aa", .ipAddress = "10.0.0.1",
                               .inventoryNumber = Value(), .oneTimePassword = "otp"}),
       R"({"method": "host_createVeskClient", "id": 1, "params": ["pc.x", null, "d", null, "aa", "10.0.0.1", null, "otp", null, "2000-01-01 00:00:00"]})"},
      {hostUpdate(vdc::vesk::HostRecord::fromServer(Value::map({{"id", "pc.x"}, {"oneTimePassword", "otp"}}))),
       R"({"method": "host_insertObject", "id": 1, "params": [{"id": "pc.x", "oneTimePassword": "otp"}]})"},
      {groupCreation("Lab", Value(), Value(), "n"),
       R"({"method": "group_insertObject", "id": 1, "params": [{"id": "Lab", "description": null, "notes": "n", "parentGroupId": null, "type": "HostGroup"}]})"},
      {groupDeletion("lab"), R"({"method": "group_delete", "id": 1, "params": ["lab"]})"},
      {assignmentCreation("room1", "pc.x"),
       R"({"method": "objectToGroup_createObjects", "id": 1, "params": [{"groupId": "room1", "objectId": "pc.x", "groupType": "HostGroup", "type": "ObjectToGroup"}]})"},
      {assignmentDeletion(vdc::vesk::Assignment::fromServer(record)),
       R"({"method": "objectToGroup_deleteObjects", "id": 1, "params": [{"groupId": "room1", "objectId": "pc.x", "groupType": "HostGroup", "type": "ObjectToGroup", "extra": 1}]})"},
      {assignmentRemoval("room1", "pc.x"),
       R"({"method": "objectToGroup_delete", "id": 1, "params": ["HostGroup", "room1", "pc.x"]})"},
      {depotAssignment("pc.x", "depot1"),
       R"({"method": "configState_create", "id": 1, "params": ["clientconfig.depot.id", "pc.x", ["depot1"]]})"},
  };
  for (const auto& [action, wire] : cases) {
    SCOPED_TRACE(wire);
    EXPECT_EQ(toWireJson(action), wire);
    // The name an action reports and the "method" it sends have to agree, since logs use the one
    // and the server sees the other.
    EXPECT_EQ(action["method"].asString(), action.name());
  }
}

// Only the one-time password a call carries is hidden; the call itself keeps it.
TEST(Actions, MaskedFormHidesTheCallsOneTimePasswordOnly) {
  // `oneTimePassword` is what the accessor must return, empty when the call has none to hide;
  // `masked` is the call in its quoted form, where null reads None.
  struct Case {
    Action action;
    const char* oneTimePassword;
    const char* masked;
  };
  // Two cases repeat the text "otp" in the description or the notes, where it must stay readable:
  // hiding goes by the place of the password, not by a search for its text. A null or empty
  // password is shown as it is. In the last case an object id spelled "oneTimePassword" must not
  // be taken for the member of that name.
  const std::vector<Case> cases = {
      {clientCreation("pc.x", {.description = "otp", .notes = Value(), .hardwareAddress = Value(),
                               .ipAddress = Value(), .inventoryNumber = Value(), .oneTimePassword = "otp"}),
       "otp",
       "{'method': 'host_createVeskClient', 'id': 1, 'params': ['pc.x', None, 'otp', None, None, None, None, "
       "'***secret***', None, '2000-01-01 00:00:00']}"},
      {clientCreation("pc.x", {.description = Value(), .notes = Value(), .hardwareAddress = Value(),
                               .ipAddress = Value(), .inventoryNumber = Value(), .oneTimePassword = Value()}),
       "",
       "{'method': 'host_createVeskClient', 'id': 1, 'params': ['pc.x', None, None, None, None, None, None, None, "
       "None, '2000-01-01 00:00:00']}"},
      {hostUpdate(vdc::vesk::HostRecord::fromServer(Value::map({{"id", "pc.x"}, {"notes", "otp"}, {"oneTimePassword", "otp"}}))), "otp",
       "{'method': 'host_insertObject', 'id': 1, 'params': [{'id': 'pc.x', 'notes': 'otp', 'oneTimePassword': "
       "'***secret***'}]}"},
      {hostUpdate(vdc::vesk::HostRecord::fromServer(Value::map({{"id", "pc.x"}, {"oneTimePassword", ""}}))), "",
       "{'method': 'host_insertObject', 'id': 1, 'params': [{'id': 'pc.x', 'oneTimePassword': ''}]}"},
      {assignmentRemoval("room1", "oneTimePassword"), "",
       "{'method': 'objectToGroup_delete', 'id': 1, 'params': ['HostGroup', 'room1', 'oneTimePassword']}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masked);
    EXPECT_EQ(c.action.oneTimePassword(), c.oneTimePassword);
    EXPECT_EQ(c.action.masked().quotedText(), c.masked);
    // If masking changed the request itself, the server would receive the placeholder as the
    // client's password.
    EXPECT_EQ(toWireJson(c.action).find("***secret***"), std::string::npos);
  }
}

// Copies of an action refer to one request, so a number set through one handle is seen through a
// copy made earlier. The executor's tests depend on this: they stream copies and then read the ids
// from the handles they kept.
TEST(Actions, CopiesShareTheNumberTheExecutorGives) {
  Action action = groupDeletion("lab");
  const Action copy = action;
  action.setId(7);
  EXPECT_EQ(toWireJson(copy), R"({"method": "group_delete", "id": 7, "params": ["lab"]})");
  // A default-constructed action is the null one, which a stream may yield and the executor passes
  // over without sending or numbering it.
  EXPECT_TRUE(Action().isNull());
  EXPECT_FALSE(copy.isNull());
}

}  // namespace
}  // namespace vdc::vesk
