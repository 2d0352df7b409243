// The simulator's own methods, through a real session: the other tests and
// the demo rely on it behaving like the server for the methods it serves.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/vesk/queries.h"
#include "support/hand_built_call.h"
#include "support/paths.h"
#include "vesk_test_support.h"

namespace vdc::vesk::test {
namespace {

using Simulator = SimulatorTest<false>;

// Builds the positional argument list of a call. One argument still needs its own list:
// params({"room1"}) is a list of one text, and params({Value::list({...})}) is one argument that
// is itself a list.
Value params(std::initializer_list<Value> items) { return Value::list(items); }
// Serves both as a search filter and as a whole record, since both are plain maps; a Value()
// member stands for null.
Value filter(std::initializer_list<std::pair<std::string, Value>> items) { return Value::map(items); }

TEST_F(Simulator, GetObjectsFiltersAndProjects) {
  auto s = session();
  struct Case {
    const char* method;
    Value params;
    const char* result;
  };
  // A projection adds to the identifying fields instead of replacing them: asking for
  // "description" still brings id and type, and an assignment asked for "objectId" also brings
  // groupId, groupType and type. Values compare case-sensitively, so "ROOT" finds nothing. A null
  // in the filter matches a null member as well as a missing one: pc01 has notes null, the other
  // two hosts have no notes at all, and all three are found. An assignment's ident is
  // groupType;groupId;objectId.
  const std::vector<Case> cases = {
      {"group_getObjects", params({Value::list({"id"}), filter({{"parentGroupId", "root"}, {"type", "HostGroup"}})}),
       "[{'id': 'room1', 'type': 'HostGroup'}]"},
      {"group_getObjects", params({Value(), filter({{"id", "ROOT"}})}), "[]"},
      {"host_getObjects", params({Value::list({"description"}), filter({{"id", "pc02.school.example"}})}),
       "[{'id': 'pc02.school.example', 'type': 'VeskClient', 'description': 'second'}]"},
      {"host_getIdents", params({Value::newList(), filter({{"type", "VeskDepotserver"}})}),
       "['depot.school.example']"},
      {"objectToGroup_getObjects",
       params({Value::list({"objectId"}), filter({{"groupId", "room1"}, {"groupType", "HostGroup"}})}),
       "[{'groupId': 'room1', 'objectId': 'pc01.school.example', 'groupType': 'HostGroup', 'type': 'ObjectToGroup'}]"},
      {"objectToGroup_getIdents",
       params({Value::newList(), filter({{"objectId", "pc01.school.example"}, {"groupType", "HostGroup"}})}),
       "['HostGroup;room1;pc01.school.example']"},
      {"host_getIdents", params({Value::newList(), filter({{"notes", Value()}})}),
       "['pc01.school.example', 'pc02.school.example', 'depot.school.example']"},
  };
  for (const Case& c : cases) {
    // All cases fail on the same source line, so the trace is what tells which call went wrong.
    SCOPED_TRACE(c.method + std::string(" ") + c.params.quotedText());
    EXPECT_EQ(getFromVesk(*s, vdc::test::handBuilt(createJSONRPC(c.method, c.params))).quotedText(), c.result);
  }
}

// The steps build on each other: later counts and indexes hold only if the earlier calls took
// effect in this order.
TEST_F(Simulator, ChangesTheState) {
  auto s = session();
  // Arguments are matched by position alone, so the two nulls must stay to keep the later values
  // in their places.
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("host_createVeskClient",
              params({"pc03.school.example", Value(), "new", "n", "aa:bb", "10.1.2.3", "inv", "otp", Value(),
                      "2000-01-01 00:00:00"}))));
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_createObjects",
              params({filter({{"groupId", "room1"}, {"objectId", "pc03.school.example"}, {"groupType", "HostGroup"},
                              {"type", "ObjectToGroup"}})}))));
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("configState_create", params({"clientconfig.depot.id", "pc03.school.example",
                                                Value::list({"depot.school.example"})}))));
  const Value state = sim().state();
  // The sample state has three hosts, so a new one lands at index 3. The null second argument
  // leaves no member in the record, whereas the null "created" is kept as None.
  EXPECT_EQ(state["hosts"][3].quotedText(),
            "{'id': 'pc03.school.example', 'type': 'VeskClient', 'description': 'new', 'notes': 'n', "
            "'hardwareAddress': 'aa:bb', 'ipAddress': '10.1.2.3', 'inventoryNumber': 'inv', 'oneTimePassword': "
            "'otp', 'created': None, 'lastSeen': '2000-01-01 00:00:00'}");
  // One assignment from the sample state plus the one just created.
  EXPECT_EQ(state["objectToGroups"].asList().size(), 2u);
  EXPECT_EQ(state["configStates"].quotedText(),
            "[{'configId': 'clientconfig.depot.id', 'objectId': 'pc03.school.example', 'values': "
            "['depot.school.example'], 'type': 'ConfigState'}]");

  // Three plain texts, group type first, as in the ident; the call below removes the sample's own
  // assignment by whole record instead, which takes the count from 2 to 0.
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_delete", params({"HostGroup", "room1", "pc03.school.example"}))));
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_deleteObjects",
              params({filter({{"groupId", "room1"}, {"objectId", "pc01.school.example"}, {"groupType", "HostGroup"},
                              {"type", "ObjectToGroup"}})}))));
  EXPECT_TRUE(sim().state()["objectToGroups"].asList().empty());

  // Deleting a group takes its assignments along.
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_createObjects",
              params({filter({{"groupId", "room1"}, {"objectId", "pc02.school.example"}})}))));
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("group_delete", params({"room1"}))));
  const Value after = sim().state();
  EXPECT_TRUE(after["objectToGroups"].asList().empty());
  // The sample's three groups less room1 leave root and products.
  EXPECT_EQ(after["groups"].asList().size(), 2u);

  // Inserting an existing group replaces it in place.
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("group_insertObject",
              params({filter({{"id", "root"}, {"description", "changed"}, {"parentGroupId", Value()}})}))));
  // Index 0 proves the position was kept: had root been removed and appended, products would now
  // be first.
  EXPECT_EQ(sim().state()["groups"][0]["description"].asString(), "changed");
}

TEST_F(Simulator, RefusesUnknownMethodsAndBadParams) {
  auto s = session();
  // Covers an unknown method with and without a familiar prefix, a record that is not a map, one
  // without an id, two arguments where three are needed, and a filter that is not a map.
  const std::vector<std::pair<std::string, Value>> cases = {
      {"host_frobnicate", Value()},
      {"nothing", Value()},
      {"group_insertObject", params({"not a map"})},
      {"group_insertObject", params({filter({{"description", "no id"}})})},
      {"objectToGroup_delete", params({"HostGroup", "room1"})},
      {"group_getObjects", params({Value(), "not a filter"})},
  };
  for (const auto& [method, p] : cases) {
    SCOPED_TRACE(method + " " + p.quotedText());
    // Created anew for each case, so the count below covers this one call only.
    LogCapture log;
    EXPECT_THROW(getFromVesk(*s, vdc::test::handBuilt(createJSONRPC(method, p))), Failure);
    ASSERT_EQ(log.at(logging::ERROR).size(), 1u);
  }
  // Neither refused group_insertObject left a group behind.
  EXPECT_EQ(sim().state()["groups"].asList().size(), 3u);
}

// A list of records is checked whole: one bad record refuses the call and no
// record of it lands, as on the server.
TEST_F(Simulator, ListsOfRecordsLandWholeOrNotAtAll) {
  auto s = session();
  const auto record = [](const char* client) {
    return filter({{"groupId", "room1"}, {"objectId", client}, {"groupType", "HostGroup"}, {"type", "ObjectToGroup"}});
  };
  const Value before = sim().state()["objectToGroups"];
  // In turn: a record without objectId, a text in place of a map, and an objectId that is present
  // but empty.
  for (const Value& bad : {filter({{"groupId", "room1"}}), Value("pc05.school.example"),
                           filter({{"groupId", "room1"}, {"objectId", ""}})}) {
    SCOPED_TRACE(bad.quotedText());
    LogCapture log;
    // The bad record sits between two good ones, so applying records one by one would leave pc03
    // behind and show up in the comparison below.
    EXPECT_THROW(getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_createObjects",
                                               params({Value::list({record("pc03.school.example"), bad,
                                                                    record("pc04.school.example")})})))),
                 Failure);
    // pc01 is really assigned and comes first, so a deletion that checked as it went would already
    // have removed it.
    EXPECT_THROW(getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_deleteObjects",
                                               params({Value::list({record("pc01.school.example"), bad})})))),
                 Failure);
    EXPECT_EQ(sim().state()["objectToGroups"].quotedText(), before.quotedText());
  }
  // The same two good records without the bad one are accepted, so it was the bad one that caused
  // the refusals.
  getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("objectToGroup_createObjects",
                                params({Value::list({record("pc03.school.example"), record("pc04.school.example")})}))));
  EXPECT_EQ(sim().state()["objectToGroups"].asList().size(), before.asList().size() + 2);
}

TEST_F(Simulator, FaultsCanSkipAndRetire) {
  auto s = session();
  // The first matching call lowers skip from 1 to 0 and passes; the second gets the fault and
  // lowers count from 1 to 0, which removes it; the third finds no fault.
  sim().addFault(
      Value::map({{"method", "host_getIdents"}, {"kind", "error_text"}, {"message", "x"}, {"skip", 1}, {"count", 1}}));
  EXPECT_NO_THROW(getIdsOfHostsInVesk(*s));
  EXPECT_THROW(getIdsOfHostsInVesk(*s), Failure);
  EXPECT_NO_THROW(getIdsOfHostsInVesk(*s));
  EXPECT_NO_THROW(getGroupsFromVesk(*s));
}

TEST_F(Simulator, FaultsCanBeLimitedToRequestsHoldingAText) {
  auto s = session();
  // Without a count the fault stays in place for every matching call. The text is sought in the
  // whole decoded request, not in one particular parameter.
  sim().addFault(Value::map({{"method", "group_getObjects"}, {"kind", "error_text"}, {"message", "x"},
                             {"match", "room1"}}));
  // The method matches but the text does not, so the fault is passed over and the normal answer
  // comes.
  EXPECT_NO_THROW(getFromVesk(*s, groupById("root")));
  LogCapture log;
  EXPECT_THROW(getFromVesk(*s, groupById("room1")), Failure);
}

}  // namespace
}  // namespace vdc::vesk::test

namespace vdc::vesk::test {
namespace {

TEST(SimulatorProgram, HelpListsItsOptions) {
  // Help returns before a port is bound, so the program ends by itself instead of serving until
  // killed.
  const vdc::test::ProcessResult help = vdc::test::runProgram({vdc::test::builtProgram("vesk-server-sim"), "--help"});
  EXPECT_EQ(help.status, 0) << help.err;
  for (const char* option : {"--https", "--cert FILE", "--key FILE", "--state FILE", "--username NAME",
                             "--password TEXT", "-h, --help"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option << " in\n" << help.out;
  // A bad argument also ends the program before it listens, with status 2 and the complaint on
  // standard error rather than standard output.
  const vdc::test::ProcessResult wrong = vdc::test::runProgram({vdc::test::builtProgram("vesk-server-sim"), "--nope"});
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("unknown argument --nope"), std::string::npos) << wrong.err;
}

}  // namespace
}  // namespace vdc::vesk::test
