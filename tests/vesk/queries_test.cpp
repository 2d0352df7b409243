// Answer rules and the query operations, against the simulator.
#include <gtest/gtest.h>

#include <functional>

#include "common/failures.h"
#include "directoryconnector/vesk/queries.h"
#include "vesk_test_support.h"
#include "support/hand_built_call.h"
#include "support/values.h"

namespace vdc::vesk::test {
namespace {

TEST(CreateJSONRPC, FillsDefaultsForFalseValues) {
  EXPECT_EQ(toWireJson(createJSONRPC("host_getIdents")), R"({"method": "host_getIdents", "id": 1, "params": []})");
  // An explicit empty list and an id of 0 give the same text as leaving the arguments out, so 0
  // can never be sent as a request id.
  EXPECT_EQ(toWireJson(createJSONRPC("m", Value::newList(), 0)), R"({"method": "m", "id": 1, "params": []})");
  // The defaults apply to the arguments themselves, not to what is inside the list: a null
  // parameter is kept and written as null.
  EXPECT_EQ(toWireJson(createJSONRPC("m", Value::list({Value(), "x"}), 7)),
            R"({"method": "m", "id": 7, "params": [null, "x"]})");
}

TEST(MaskSecrets, HidesOneTimePasswordsOnly) {
  // The one-time password travels as the eighth positional parameter of the creation call, which
  // is why the checks below look at index 7.
  const Action creation = clientCreation(
      "pc.example",
      {.description = "d", .notes = "n", .hardwareAddress = "", .ipAddress = "", .inventoryNumber = "", .oneTimePassword = "otp!"});
  const Value masked = creation.masked();
  EXPECT_EQ(masked["params"][7].asString(), "***secret***");
  EXPECT_EQ(creation["params"][7].asString(), "otp!");  // the action itself is untouched

  const Action noSecret = clientCreation(
      "pc", {.description = "", .notes = "", .hardwareAddress = "", .ipAddress = "", .inventoryNumber = "", .oneTimePassword = ""});
  // An empty password stays empty when masked, so a log still shows that none was given.
  EXPECT_EQ(noSecret.masked()["params"][7].asString(), "");
  // This list also has a text at index 7 but belongs to another method. Masking by position must
  // depend on the method, or it would hide ordinary parameters.
  const Value otherMethod = createJSONRPC("x", Value::list({0, 1, 2, 3, 4, 5, 6, "keep"}));
  EXPECT_EQ(maskSecrets(otherMethod)["params"][7].asString(), "keep");

  // In answers the password is found by its member name instead of a position. Only the non-empty
  // one is replaced; the empty text and the null stay distinguishable.
  const Value answer = Value::map(
      {{"result", Value::list({Value::map({{"id", "a"}, {"oneTimePassword", "s1"}}),
                               Value::map({{"id", "b"}, {"oneTimePassword", ""}}),
                               Value::map({{"id", "c"}, {"oneTimePassword", Value()}})})},
       {"error", Value()}});
  EXPECT_EQ(maskSecrets(answer).quotedText(),
            "{'result': [{'id': 'a', 'oneTimePassword': '***secret***'}, {'id': 'b', 'oneTimePassword': ''}, "
            "{'id': 'c', 'oneTimePassword': None}], 'error': None}");
}

TEST(PercentEncode, KeepsExactlyTheSafeCharacters) {
  EXPECT_EQ(percentEncode("azAZ09-._~!$'()*,/:?[]"), "azAZ09-._~!$'()*,/:?[]");
  // Everything here must be escaped, including the percent sign itself, the separators & and =,
  // and the plus sign, which form decoding would otherwise turn into a space.
  EXPECT_EQ(percentEncode(" \"{}\\#%&+;=<>^`|@\x7f"), "%20%22%7B%7D%5C%23%25%26%2B%3B%3D%3C%3E%5E%60%7C%40%7F");
  // Encoding works on bytes, not characters: one letter of two UTF-8 bytes becomes two escapes.
  EXPECT_EQ(percentEncode("\xC3\xA4"), "%C3%A4");
}

using Queries = SimulatorTest<false>;

// Texts travel as the wire form writes them and come back out of the
// server's decoding exactly as they went in.
TEST_F(Queries, DescriptionsArriveAsWritten) {
  struct Case {
    const char* description;
    const char* inQuery;  // a piece the raw query string must hold
  };
  const std::vector<Case> cases = {
      {"room 1 #2 100%", "room%201%20%232%20100%25"},
      {"a&b+c;d=e", "a%26b%2Bc%3Bd%3De"},
      {"Schüler", "Sch%5Cu00fcler"},
      {"Gr\xC3\xA4" "ber", "Gr%5Cu00e4ber"},
      {"smile \xF0\x9F\x98\x80", "smile%20%5Cud83d%5Cude00"},
      {"quote \" backslash \\ slash / tab \t", "quote%20%5C%22%20backslash%20%5C%5C%20slash%20/%20tab%20%5Ct"},
      {"brackets [x] (y) it's", "brackets%20[x]%20(y)%20it's"},
  };
  auto s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    // Clearing the record makes the insertion below the first entry, so that index 0 is this
    // case's request and not one left by the case before.
    sim().clearRequests();
    const Value group = Value::map({{"id", "g"},
                                    {"description", c.description},
                                    {"notes", ""},
                                    {"parentGroupId", "root"},
                                    {"type", "HostGroup"}});
    getFromVesk(*s, vdc::test::handBuilt(createJSONRPC("group_insertObject", Value::list({group}))));
    const Value request = sim().requests()[0];
    // The decoded text must equal the wire form byte for byte; the next check looks at the query
    // before decoding, and the one after it at the parsed parameters.
    EXPECT_EQ(request["text"].asString(), toWireJson(createJSONRPC("group_insertObject", Value::list({group}))));
    EXPECT_NE(request["query"].asString().find(c.inQuery), std::string::npos) << request["query"].asString();
    EXPECT_EQ(request["request"]["params"][0]["description"].asString(), c.description);
    // Each case uses the id g again, so reading the group back must give this case's description
    // and not the one stored by the previous round.
    const Value stored = getFromVesk(*s, groupById("g"));
    EXPECT_EQ(stored[0]["description"].asString(), c.description);
  }
}

TEST_F(Queries, ReadHostsGroupsAssignmentsAndDepots) {
  auto s = session();
  // The list of all hosts includes the depot server, while the client query below leaves it out.
  EXPECT_EQ(getIdsOfHostsInVesk(*s), (IdSet{"pc01.school.example", "pc02.school.example", "depot.school.example"}));
  EXPECT_EQ(getVeskClients(*s), (IdSet{"pc01.school.example", "pc02.school.example"}));
  EXPECT_EQ(getHostFromVesk(*s, "pc02.school.example").value().quotedText(),
            "{'id': 'pc02.school.example', 'type': 'VeskClient', 'description': 'second'}");
  // Asking for an unknown id is an IndexFailure that names the id, not an empty record.
  EXPECT_EQ(failureOf<IndexFailure>([&] { getHostFromVesk(*s, "nobody"); }), "Host with id 'nobody' not found in vesk.");
  const std::vector<HostRecord> depots = getDepots(*s);
  // The assertion stops the test here on a wrong count, because the next check indexes the first
  // element.
  ASSERT_EQ(depots.size(), 1u);
  // The depot query asks only for networkAddress, yet id and type come along with it.
  EXPECT_EQ(depots[0].value().quotedText(),
            "{'id': 'depot.school.example', 'type': 'VeskDepotserver', 'networkAddress': '10.1.0.0/16'}");
  const Value groups = getGroupsFromVesk(*s);
  ASSERT_EQ(groups.asList().size(), 3u);
  EXPECT_EQ(groups[1].quotedText(),
            "{'id': 'room1', 'description': 'room', 'notes': '', 'parentGroupId': 'root', 'type': 'HostGroup'}");
  EXPECT_EQ(getClientGroupMapping(*s).quotedText(),
            "[{'groupId': 'room1', 'objectId': 'pc01.school.example', 'groupType': 'HostGroup', 'type': "
            "'ObjectToGroup'}]");

  // Results belong to the caller: a second call gives new objects.
  Value mapping = getClientGroupMapping(*s);
  mapping.mutableList().clear();
  EXPECT_EQ(getClientGroupMapping(*s).asList().size(), 1u);

  // With no data at all, listing hosts gives an empty set, whereas the check for the root group
  // must fail, since that group is required to exist.
  sim().setState(std::string("{}"));
  EXPECT_TRUE(getIdsOfHostsInVesk(*s).empty());
  EXPECT_THROW(checkRootGroup(*s, "root"), ValueFailure);
}

// The exact request of each query operation: the simulator answers some
// different params alike (null and [] as the attribute list), so the wire
// text is compared.
TEST_F(Queries, EachOperationSendsItsRequest) {
  auto s = session();
  // The operations are stored as callables and run only in the loop below, after the request
  // record was cleared. The expected texts keep apart a null attribute list, an empty one and one
  // with names.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { getIdsOfHostsInVesk(*s); }, R"({"method": "host_getIdents", "id": 1, "params": []})"},
      {[&] { getVeskClients(*s); },
       R"({"method": "host_getIdents", "id": 1, "params": [[], {"type": "VeskClient"}]})"},
      {[&] { getHostFromVesk(*s, "pc01.school.example"); },
       R"({"method": "host_getObjects", "id": 1, "params": [null, {"id": "pc01.school.example"}]})"},
      {[&] { getClientGroupMapping(*s); }, R"({"method": "objectToGroup_getObjects", "id": 1, "params": []})"},
      {[&] { getGroupsFromVesk(*s); }, R"({"method": "group_getObjects", "id": 1, "params": []})"},
      {[&] { getDepots(*s); },
       R"({"method": "host_getObjects", "id": 1, "params": [["networkAddress"], {"type": "VeskDepotserver"}]})"},
      {[&] { forEachDepotState(*s, [](ConfigStateRecord) {}); },
       R"({"method": "configState_getObjects", "id": 1, "params": [["objectId", "values"], )"
       R"({"configId": "clientconfig.depot.id"}]})"},
      {[&] { checkRootGroup(*s, "root"); },
       R"({"method": "group_getObjects", "id": 1, "params": [null, {"id": "root"}]})"},
  };
  for (const auto& [call, text] : cases) {
    SCOPED_TRACE(text);
    sim().clearRequests();
    call();
    const Value requests = sim().requests();
    // One operation must cost exactly one request; the assertion also guards the index used next.
    ASSERT_EQ(requests.asList().size(), 1u);
    EXPECT_EQ(requests[0]["text"].asString(), text);
  }
}

// The group list after every client: an unchanged answer gives the list read
// before, without what the caller appended; a changed one is read anew, and an
// error answer fails each time.
TEST_F(Queries, RepeatedQueryHandsOutTheListOfAnUnchangedAnswer) {
  auto s = session();
  RepeatedQuery groups(allGroups());
  // The first call has nothing to reuse and reads the list from the server. The caller then
  // changes its own copy of the result, which must not reach the list kept for later calls.
  Value first = groups.get(*s);
  const std::size_t size = first.asList().size();
  first.mutableList().push_back(Value::map({{"id", "appended"}}));
  const Value again = groups.get(*s);
  EXPECT_EQ(again.asList().size(), size);
  // A plain query serves as the reference, so the reused list is compared by content and not just
  // by length.
  EXPECT_EQ(again.quotedText(), getGroupsFromVesk(*s).quotedText());

  // Replacing the state changes the answer text, and the query object must notice this and drop
  // the list it kept.
  sim().setState(std::string(R"({"groups": [{"id": "new"}]})"));
  EXPECT_EQ(groups.get(*s).quotedText(), getGroupsFromVesk(*s).quotedText());
  sim().addFault(Value::map({{"method", "group_getObjects"}, {"kind", "error_text"}, {"message", "down"}}));
  // Two calls are made so that neither the list kept from the last good answer nor the failed
  // answer itself can make the second one succeed.
  for (int call = 0; call < 2; ++call) EXPECT_THROW(groups.get(*s), Failure);
}

TEST_F(Queries, AnswerRules) {
  struct Case {
    const char* name;
    const char* body;
    const char* expectedResult;    // repr of the result, or null when the call fails
    const char* expectedError;     // the ERROR message logged, or null
  };
  // An error value that counts as false (null, false, 0, an empty text, object or list) means
  // success, and the result is returned whatever it is, even null. Any other error value fails the
  // call, with or without a result member. A text is logged as it stands, an object as class and
  // message, with None for a missing class.
  const std::vector<Case> cases = {
      {"null error", R"({"result": [1], "error": null})", "[1]", nullptr},
      {"false error", R"({"result": 2, "error": false})", "2", nullptr},
      {"zero error", R"({"error": 0, "result": "x"})", "'x'", nullptr},
      {"empty text error", R"({"result": null, "error": ""})", "None", nullptr},
      {"empty object error", R"({"result": {}, "error": {}})", "{}", nullptr},
      {"empty list error", R"({"result": [], "error": []})", "[]", nullptr},
      {"text error", R"({"result": null, "error": "boom"})", nullptr, "Call to vesk failed: boom"},
      {"object error", R"({"result": null, "error": {"class": "BackendMissingDataError", "message": "gone"}})",
       nullptr, "Call to vesk failed: BackendMissingDataError - gone"},
      {"object without class", R"({"result": null, "error": {"message": "gone"}})", nullptr,
       "Call to vesk failed: None - gone"},
      {"error without result", R"({"error": "boom"})", nullptr, "Call to vesk failed: boom"},
  };
  auto s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    // Every body comes with status 500, including the successful ones: the error member decides
    // the outcome, not the HTTP status.
    sim().addFault(Value::map({{"kind", "raw"}, {"status", 500}, {"body", c.body}}));
    LogCapture log;
    if (c.expectedResult) {
      EXPECT_EQ(getFromVesk(*s, hostIdents()).quotedText(), c.expectedResult);
      EXPECT_TRUE(log.at(logging::ERROR).empty());
    } else {
      // The exception carries only a general sentence; the server's own reason goes to the log,
      // where the next check expects it exactly once.
      EXPECT_EQ(failureOf<Failure>([&] { getFromVesk(*s, hostIdents()); }), "Call to vesk failed!");
      EXPECT_EQ(log.at(logging::ERROR), std::vector<std::string>{c.expectedError});
    }
  }
}

// A long list is read item by item unless the log shows whole answers; both
// ways give the same items, failures and messages.
TEST_F(Queries, ListReadItemByItemKeepsTheAnswerRules) {
  struct Case {
    const char* body;
    const char* outcome;  // the items, or the failure
    const char* error;    // the ERROR message logged, or null
  };
  // The second body puts the result before the error and the third puts the error first, so
  // reading piece by piece must cope with either order of members. A missing error member is a
  // failure of its own, even though the result looks usable.
  const std::vector<Case> cases = {
      {R"({"result": [1, "a", {"b": [2]}], "error": null})", "1 'a' {'b': [2]} ", nullptr},
      {R"({"result": [1], "error": {"class": "X", "message": "m"}})", "failed: Call to vesk failed!",
       "Call to vesk failed: X - m"},
      {R"({"error": null, "result": 5})",
       "failed: The vesk server answered 'host_getIdents' with 5 where a list was expected", nullptr},
      {R"({"result": [1]})",
       "failed: The answer of the vesk server to 'host_getIdents' has no 'error' member: \"{'result': [1]}\"", nullptr},
  };
  auto s = session();
  for (const Case& c : cases) {
    // At ERROR the items are read one by one; at DEBUG the whole answer is parsed so that it can
    // be logged. The same expectations apply to both.
    for (const int level : {logging::ERROR, logging::DEBUG}) {
      SCOPED_TRACE(std::string(c.body) + " at " + std::to_string(level));
      sim().reset();
      sim().addFault(Value::map({{"kind", "raw"}, {"status", 200}, {"body", c.body}}));
      LogCapture log;
      logger().setLevel(level);
      std::string outcome;
      try {
        forEachResultItem(*s, hostIdents(), [&](Value item) { outcome += item.quotedText() + " "; });
      } catch (const Failure& e) {
        // The assignment drops the items collected so far, so the cases do not settle whether the
        // callback already saw some of them before the failure was noticed.
        outcome = std::string("failed: ") + e.what();
      }
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(log.at(logging::ERROR), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
    }
  }
}

// The clients' depots come typed; a server that refuses the query says so
// through the result, with nothing logged, whether the answer is read whole
// or item by item; any other fault fails as for every list query.
TEST_F(Queries, DepotStatesAreReadTypedAndARefusalIsReturned) {
  auto s = session();
  // The third entry has another configId and must never reach the callback; the second has two
  // values, for which there is no single depot.
  const std::string states = R"({"configStates": [
      {"configId": "clientconfig.depot.id", "objectId": "pc01.school.example", "values": ["depot.school.example"]},
      {"configId": "clientconfig.depot.id", "objectId": "pc02.school.example", "values": ["a", "b"]},
      {"configId": "other.config", "objectId": "pc01.school.example", "values": ["x"]}]})";
  for (const int level : {logging::ERROR, logging::DEBUG}) {
    SCOPED_TRACE(level);
    sim().setState(states);
    LogCapture log;
    logger().setLevel(level);
    std::vector<std::string> read;
    const auto onState = [&](ConfigStateRecord state) {
      // singleText gives a null pointer unless there is one text to return, so the entry with the
      // values a and b is recorded as a dash.
      const std::string* depot = state.singleText();
      read.push_back(state.objectId.plainText() + " " + (depot ? *depot : "-"));
    };
    // An empty optional means that the server accepted the query; a refusal would be returned here
    // as text.
    EXPECT_EQ(forEachDepotState(*s, onState), std::nullopt);
    EXPECT_EQ(read, (std::vector<std::string>{"pc01.school.example depot.school.example", "pc02.school.example -"}));

    read.clear();
    // An error object for this method stands for a server that refuses the query. The returned
    // text has the same form that other queries write to the log as an ERROR.
    sim().addFault(Value::map({{"method", "configState_getObjects"}, {"kind", "error_object"},
                               {"class", "ValueError"}, {"message", "Invalid method"}}));
    EXPECT_EQ(forEachDepotState(*s, onState), std::optional<std::string>("Call to vesk failed: ValueError - Invalid method"));
    EXPECT_TRUE(read.empty());
    EXPECT_TRUE(log.at(logging::ERROR).empty());
    EXPECT_TRUE(log.at(logging::WARNING).empty());

    // Both faults match the same method, so the refusal has to go before the next one is added.
    sim().clearFaults();
    sim().addFault(Value::map({{"method", "configState_getObjects"}, {"kind", "raw"}, {"body", "<html>"}}));
    // A body that is not JSON is no refusal: it must throw and not come back as a returned text.
    EXPECT_THROW(forEachDepotState(*s, onState), Failure);
    sim().clearFaults();
  }
}

TEST_F(Queries, LoggedAnswersHideOneTimePasswords) {
  // Capturing starts before the session is opened, so the checks below also cover whatever opening
  // it logs.
  LogCapture log;
  auto s = session();
  getHostFromVesk(*s, "pc01.school.example");
  EXPECT_FALSE(log.mentions("otp-1"));
  // The mask must be present as well, which proves that the answer was logged at all; the missing
  // password alone would also fit an empty log.
  EXPECT_TRUE(log.mentions("'oneTimePassword': '***secret***'"));
  EXPECT_EQ(log.at(logging::TRACE).size(), 1u);
  // rfind with position 0 can match only at the very start, so this tests for a prefix and leaves
  // the rest of the long message open.
  EXPECT_EQ(log.at(logging::TRACE)[0].rfind("VESK content: {'result': [{'id': 'pc01.school.example'", 0), 0u);
}

}  // namespace
}  // namespace vdc::vesk::test
