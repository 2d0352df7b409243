// The executor against the simulator, and the dry-run report.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "common/failures.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/queries.h"
#include "vesk_test_support.h"

namespace vdc::vesk::test {
namespace {

Value group(const std::string& id, Value description = "d", Value parent = "root") {
  return createJSONRPC("group_insertObject", Value::list({Value::map({{"id", id},
                                                                      {"description", description},
                                                                      {"notes", ""},
                                                                      {"parentGroupId", parent},
                                                                      {"type", "HostGroup"}})}));
}

Value assignment(const std::string& method, const std::string& client, const std::string& groupId) {
  return createJSONRPC(method, Value::list({Value::map({{"groupId", groupId},
                                                        {"objectId", client},
                                                        {"groupType", "HostGroup"},
                                                        {"type", "ObjectToGroup"}})}));
}

Value client(const std::string& id, const std::string& otp = "") {
  return createJSONRPC("host_createVeskClient", Value::list({id, Value(), "desc", "", "", "", "", otp, Value(),
                                                             "2000-01-01 00:00:00"}));
}

Generator<Value> streamOf(std::vector<Value> actions) {
  for (Value& a : actions) co_yield a;
}

// A session for runs that must not reach the server.
struct UnusedSession : Session {
  std::string get(const std::string& text) override {
    ADD_FAILURE() << "sent " << text;
    return R"({"result": null, "error": null})";
  }
};

std::string report(std::vector<Value> actions) {
  std::ostringstream out;
  auto stream = streamOf(std::move(actions));
  print_actions(stream, out);
  return out.str();
}

using Executor = SimulatorTest<false>;

TEST_F(Executor, NumbersEachCallFromOneAndSkipsNulls) {
  auto s = session();
  LogCapture log;
  updateVesk(*s, streamOf({group("a"), Value(), group("b"), Value(), Value(), group("c")}), true);
  updateVesk(*s, streamOf({group("d")}), true);
  const Value requests = sim().requestObjects();
  std::vector<std::int64_t> ids;
  for (const Value& r : requests.asList()) ids.push_back(r["id"].asInt());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 1}));
  EXPECT_EQ(log.at(logging::INFO)[0], "Processing 'group_insertObject'");
  EXPECT_EQ(log.at(logging::INFO)[1], "Processing 'group_insertObject' finished");
  EXPECT_TRUE(log.has(logging::DEBUG, "Result from call to vesk: None"));
  EXPECT_EQ(log.at(logging::DEBUG).back(), "Processed 1 action(s) in vesk.");
  EXPECT_TRUE(log.has(logging::DEBUG, "Processed 3 action(s) in vesk."));
}

TEST_F(Executor, SendsEachActionBeforePullingTheNext) {
  auto s = session();
  std::vector<std::size_t> seenBefore;
  auto producer = [&]() -> Generator<Value> {
    for (const char* id : {"x", "y", "z"}) {
      seenBefore.push_back(sim().requests().asList().size());
      co_yield group(id);
    }
  };
  updateVesk(*s, producer(), true);
  EXPECT_EQ(seenBefore, (std::vector<std::size_t>{0, 1, 2}));
}

TEST_F(Executor, WithoutWriteChangesOnlyNumbersAndLogs) {
  auto s = session();
  LogCapture log;
  const Value a = client("pc9.example", "otp-9");
  const Value b = group("g");
  updateVesk(*s, streamOf({a, Value(), b}), false);
  EXPECT_TRUE(sim().requests().asList().empty());
  EXPECT_EQ(a["id"].asInt(), 1);
  EXPECT_EQ(b["id"].asInt(), 2);
  EXPECT_EQ(log.at(logging::INFO),
            (std::vector<std::string>{"Processing 'host_createVeskClient'", "Processing 'group_insertObject'"}));
  EXPECT_TRUE(log.has(logging::DEBUG,
                      "Complete call: {'method': 'host_createVeskClient', 'id': 1, 'params': ['pc9.example', None, "
                      "'desc', '', '', '', '', '***secret***', None, '2000-01-01 00:00:00']}"));
  EXPECT_FALSE(log.mentions("otp-9"));
  EXPECT_EQ(log.at(logging::DEBUG).back(), "Processed 2 action(s) in vesk.");
}

TEST_F(Executor, TalliesWhatTheServerAcceptedByKind) {
  auto s = session();
  const Value update = createJSONRPC("host_insertObject", Value::list({Value::map({{"id", "pc1.example"}})}));
  const Value depot = createJSONRPC("configState_create",
                                    Value::list({"clientconfig.depot.id", "pc1.example", Value::list({"depot1"})}));
  const Value groupDeletion = createJSONRPC("group_delete", Value::list({"g"}));
  sim().addFault(Value::map({{"method", "host_createVeskClient"}, {"kind", "error_text"}, {"message", "no"},
                             {"count", 1}}));
  const ActionTally tally = updateVesk(
      *s,
      streamOf({client("refused.example"), client("pc1.example"), update, group("g"),
                assignment("objectToGroup_createObjects", "pc1.example", "g"),
                assignment("objectToGroup_deleteObjects", "pc1.example", "g"), groupDeletion, depot, Value()}),
      true);
  EXPECT_EQ(tally.describe(),
            "clients created 1, updated 1, group actions 3, assignments removed 1, refused actions 1, "
            "other actions 1");
  EXPECT_EQ(tally.unsent, 0);

  const ActionTally unsent = updateVesk(*s, streamOf({client("pc2.example"), Value(), update}), false);
  EXPECT_FALSE(unsent.sentAny());
  EXPECT_EQ(unsent.unsent, 2);
  std::ostringstream ignored;
  auto* previous = std::cout.rdbuf(ignored.rdbuf());
  const ActionTally listed = updateVesk(*s, streamOf({client("pc3.example"), update}), true, false, true);
  std::cout.rdbuf(previous);
  EXPECT_FALSE(listed.sentAny());
  EXPECT_EQ(listed.unsent, 2);
}

TEST_F(Executor, OnlyNullsSendNothing) {
  auto s = session();
  LogCapture log;
  updateVesk(*s, streamOf({Value(), Value()}), true);
  EXPECT_TRUE(sim().requests().asList().empty());
  EXPECT_EQ(log.at(logging::DEBUG).back(), "Processed 0 action(s) in vesk.");
}

TEST_F(Executor, ServerErrorsAreLoggedOrStopTheRun) {
  struct Case {
    const char* name;
    Value fault;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"text", Value::map({{"method", "group_insertObject"}, {"kind", "error_text"}, {"message", "no way"}}),
       "Call to vesk failed: no way"},
      {"object",
       Value::map({{"method", "group_insertObject"}, {"kind", "error_object"}, {"class", "BackendBadValueError"},
                   {"message", "bad"}}),
       "Call to vesk failed: BackendBadValueError - bad"},
      {"object without class",
       Value::map({{"method", "group_insertObject"}, {"kind", "error_object"}, {"message", "bad"}}),
       "Call to vesk failed: None - bad"},
  };
  auto s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool exitOnError : {false, true}) {
      sim().reset();
      sim().addFault(c.fault);
      LogCapture log;
      int pulled = 0;
      auto producer = [&]() -> Generator<Value> {
        ++pulled;
        co_yield client("pc1.example");
        ++pulled;
        co_yield group("g");
        ++pulled;
        co_yield client("pc2.example");
      };
      if (exitOnError) {
        EXPECT_EQ(failureOf<Failure>([&] { updateVesk(*s, producer(), true, true); }), c.message);
        EXPECT_EQ(pulled, 2);
        EXPECT_FALSE(log.has(logging::INFO, "Processing 'group_insertObject' finished"));
      } else {
        updateVesk(*s, producer(), true, false);
        EXPECT_EQ(pulled, 3);
        EXPECT_TRUE(log.has(logging::INFO, "Processing 'group_insertObject' finished"));
        EXPECT_EQ(sim().requests().asList().size(), 3u);
      }
      EXPECT_EQ(log.at(logging::ERROR), (std::vector<std::string>{std::string("ERROR: ") + c.message,
                                                                  "The refused action 'group_insertObject' was "
                                                                  "for group 'g'."}));
    }
  }
}

// After the server's words, what the refused action was for: the client and
// the group (or depot) its params name.
TEST_F(Executor, ARefusedActionNamesWhatItWasFor) {
  struct Case {
    Value action;
    const char* forWhat;  // empty: no second line
  };
  const Value hostObject = Value::map({{"id", "pc2.example"}, {"type", "VeskClient"}, {"oneTimePassword", "otp-9"}});
  const std::vector<Case> cases = {
      {client("pc1.example", "otp-8"), "'host_createVeskClient' was for client 'pc1.example'."},
      {createJSONRPC("host_insertObject", Value::list({hostObject})),
       "'host_insertObject' was for client 'pc2.example'."},
      {group("room1"), "'group_insertObject' was for group 'room1'."},
      {createJSONRPC("group_delete", Value::list({"room1"})), "'group_delete' was for group 'room1'."},
      {assignment("objectToGroup_createObjects", "pc1.example", "room1"),
       "'objectToGroup_createObjects' was for client 'pc1.example' and group 'room1'."},
      {assignment("objectToGroup_deleteObjects", "pc1.example", "room1"),
       "'objectToGroup_deleteObjects' was for client 'pc1.example' and group 'room1'."},
      {createJSONRPC("objectToGroup_delete", Value::list({"HostGroup", "room1", "pc1.example"})),
       "'objectToGroup_delete' was for client 'pc1.example' and group 'room1'."},
      {createJSONRPC("configState_create",
                     Value::list({"clientconfig.depot.id", "pc1.example", Value::list({"depot.example"})})),
       "'configState_create' was for client 'pc1.example' and depot 'depot.example'."},
      {createJSONRPC("backend_info"), ""},
  };
  auto s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.quotedText());
    sim().reset();
    sim().addFault(Value::map({{"kind", "error_object"}, {"class", "BackendBadValueError"},
                               {"message", "Invalid hardware address"}}));
    LogCapture log;
    updateVesk(*s, streamOf({c.action}), true, false);
    std::vector<std::string> expected{"ERROR: Call to vesk failed: BackendBadValueError - Invalid hardware address"};
    if (*c.forWhat) expected.push_back(std::string("The refused action ") + c.forWhat);
    EXPECT_EQ(log.at(logging::ERROR), expected);
    EXPECT_FALSE(log.mentions("otp-"));
  }
}

// A server that quotes the refused one-time password in its error message.
TEST_F(Executor, ErrorMessagesHideTheOneTimePasswordOfTheCall) {
  const std::vector<Value> faults = {
      Value::map({{"method", "host_createVeskClient"}, {"kind", "error_text"}, {"message", "bad value 'otp-77'"}}),
      Value::map({{"method", "host_createVeskClient"}, {"kind", "error_object"}, {"class", "otp-77"},
                  {"message", "bad value 'otp-77'"}}),
  };
  auto s = session();
  for (const Value& fault : faults) {
    SCOPED_TRACE(fault.quotedText());
    sim().reset();
    sim().addFault(fault);
    LogCapture log;
    updateVesk(*s, streamOf({client("pc7.example", "otp-77")}), true, false);
    const std::string failure =
        failureOf<Failure>([&] { updateVesk(*s, streamOf({client("pc7.example", "otp-77")}), true, true); });
    const Value params = client("pc7.example", "otp-77")["params"];
    EXPECT_EQ(failureOf<Failure>([&] { getFromVesk(*s, "host_createVeskClient", params); }), "Call to vesk failed!");
    // Each refusal by the executor, with what it was for, and the query's.
    EXPECT_EQ(log.at(logging::ERROR).size(), 5u);
    EXPECT_TRUE(log.mentions("bad value '***secret***'"));
    EXPECT_FALSE(log.mentions("otp-77"));
    EXPECT_NE(failure.find("bad value '***secret***'"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("otp-77"), std::string::npos) << failure;
  }
}

TEST_F(Executor, BrokenAnswersStopTheRunWhateverExitOnErrorSays) {
  const std::vector<Value> faults = {
      Value::map({{"kind", "raw"}, {"body", "<html>oops</html>"}}),
      Value::map({{"kind", "raw"}, {"body", R"({"result": null})"}}),
      Value::map({{"kind", "raw"}, {"body", R"({"error": "boom"})"}}),  // error logged, then no result
  };
  auto s = session();
  for (const Value& fault : faults) {
    SCOPED_TRACE(fault.quotedText());
    sim().reset();
    sim().addFault(fault);
    int pulled = 0;
    auto producer = [&]() -> Generator<Value> {
      ++pulled;
      co_yield group("a");
      ++pulled;
      co_yield group("b");
    };
    const std::string message = failureOf<Failure>([&] { updateVesk(*s, producer(), true, false); });
    EXPECT_NE(message.find("'group_insertObject'"), std::string::npos) << message;
    EXPECT_EQ(pulled, 1);
  }
}

TEST_F(Executor, ProducerFailuresPassThroughAndSentActionsStaySent) {
  auto s = session();
  auto producer = [&]() -> Generator<Value> {
    co_yield group("first");
    throw KeyFailure("'missing'");
  };
  EXPECT_EQ(failureOf<KeyFailure>([&] { updateVesk(*s, producer(), true); }), "'missing'");
  EXPECT_EQ(sim().requests().asList().size(), 1u);
  EXPECT_EQ(sim().state()["groups"].asList().size(), 4u);
}

TEST_F(Executor, DryRunPrintsTheReportAndSendsNothing) {
  UnusedSession s;
  LogCapture log;
  testing::internal::CaptureStdout();
  updateVesk(s, streamOf({client("pc1.example"), assignment("objectToGroup_createObjects", "pc1.example", "room1")}),
             true, true, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\n\n"
            "---------- vesk actions ----------\n"
            "Creating client pc1.example.\n"
            "Adding pc1.example to room1.\n"
            "----------------------------------\n"
            "---------- summary ---------------\n"
            "Create  1 clients and 0 groups.\n"
            "0 clients removed from group.\n"
            "Adding 1 clients to a new group.\n"
            "---------------------------------- \n"
            "\n");
  EXPECT_TRUE(log.at(logging::INFO).empty());
  EXPECT_FALSE(log.mentions("Processed"));
}

TEST_F(Executor, DryRunCountsWhatItPrintedBeforeAFailure) {
  UnusedSession s;
  auto producer = [&]() -> Generator<Value> {
    co_yield client("pc1.example");
    co_yield Value();
    co_yield assignment("objectToGroup_createObjects", "pc1.example", "room1");
    throw KeyFailure("'dNSHostName'");
  };
  ActionTally tally;
  testing::internal::CaptureStdout();
  EXPECT_THROW(updateVesk(s, producer(), true, true, true, tally), KeyFailure);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n\n---------- vesk actions ----------\nCreating client pc1.example.\nAdding pc1.example to room1.\n");
  EXPECT_EQ(tally.unsent, 2);
}

TEST(DryRunReport, LinesForEveryKindOfAction) {
  const Value host = createJSONRPC(
      "host_insertObject", Value::list({Value::map({{"id", "pc.example"}, {"type", "VeskClient"}, {"oneTimePassword", "otp"}})}));
  EXPECT_EQ(report({group("school", "Our \"best\" school", "root"), group("top", Value(), Value()), Value(),
                    assignment("objectToGroup_createObjects", "pc.example", "school"),
                    assignment("objectToGroup_deleteObjects", "old.example", "room"),
                    assignment("objectToGroup_deleteObjects", "old2.example", "room"), client("pc.example", "otp"),
                    host, createJSONRPC("group_delete", Value::list({"empty"}))}),
            "\n\n"
            "---------- vesk actions ----------\n"
            "Creating group \"school\" with description \"Our \"best\" school\". Parent group id is root.\n"
            "Creating group \"top\" with description \"None\". Parent group id is None.\n"
            "Adding pc.example to school.\n"
            "Removing old.example from group room.\n"
            "Removing old2.example from group room.\n"
            "Creating client pc.example.\n"
            "{'method': 'host_insertObject', 'id': 1, 'params': [{'id': 'pc.example', 'type': 'VeskClient', "
            "'oneTimePassword': '***secret***'}]}\n"
            "{'method': 'group_delete', 'id': 1, 'params': ['empty']}\n"
            "----------------------------------\n"
            "---------- summary ---------------\n"
            "Create  1 clients and 2 groups.\n"
            "2 clients removed from group.\n"
            "Adding 1 clients to a new group.\n"
            "---------------------------------- \n"
            "\n");
  EXPECT_EQ(host["params"][0]["oneTimePassword"].asString(), "otp");
}

TEST(DryRunReport, EmptyStream) {
  EXPECT_EQ(report({Value(), Value()}),
            "\n\n---------- vesk actions ----------\n----------------------------------\n"
            "---------- summary ---------------\nCreate  0 clients and 0 groups.\n0 clients removed from group.\n"
            "Adding 0 clients to a new group.\n---------------------------------- \n\n");
}

TEST(DryRunReport, ActionToTextCountsTheFourMethods) {
  std::map<std::string, int> count;
  EXPECT_EQ(action_to_text(client("a"), count), "Creating client a.");
  action_to_text(client("b"), count);
  action_to_text(createJSONRPC("backend_exit"), count);
  EXPECT_EQ(count, (std::map<std::string, int>{{"clients", 2}}));
}

}  // namespace
}  // namespace vdc::vesk::test
