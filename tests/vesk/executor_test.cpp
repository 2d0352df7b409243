// The executor against the simulator, and the dry-run report.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sstream>

#include "common/failures.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/queries.h"
#include "vesk_test_support.h"

namespace vdc::vesk::test {
namespace {

// The defaults give a group with a description below "root"; a null parent makes a group at the
// top level.
Action group(const std::string& id, Value description = "d", Value parent = "root") {
  return groupCreation(id, parent, description, "");
}

// Any method other than the creating one gives a deletion, built from a server record because that
// call sends the whole record.
Action assignment(Method method, const std::string& client, const std::string& groupId) {
  if (method == Method::ObjectToGroupCreateObjects) return assignmentCreation(groupId, client);
  return assignmentDeletion(vdc::vesk::Assignment::fromServer(Value::map({{"groupId", groupId},
                                        {"objectId", client},
                                        {"groupType", "HostGroup"},
                                        {"type", "ObjectToGroup"}})));
}

// The fields are empty texts, not nulls, so a logged call shows them as '' while the values that
// clientCreation() leaves unset show as None.
Action client(const std::string& id, const std::string& otp = "") {
  return clientCreation(id, {.description = "desc",
                             .notes = "",
                             .hardwareAddress = "",
                             .ipAddress = "",
                             .inventoryNumber = "",
                             .oneTimePassword = otp});
}

// The vector is taken by value so that the coroutine's frame owns it: callers pass temporaries,
// which are gone before the first action is pulled. A reference parameter would dangle.
Generator<Action> streamOf(std::vector<Action> actions) {
  for (Action& a : actions) co_yield a;
}

// A session for runs that must not reach the server.
struct UnusedSession : Session {
  // Fails the test but still returns a well-formed answer, so that the run goes on and the test
  // shows its other results too.
  std::string get(const std::string& text) override {
    ADD_FAILURE() << "sent " << text;
    return R"({"result": null, "error": null})";
  }
};

// The dry-run report of the actions, as a dry run prints it on standard output.
std::string report(std::vector<Action> actions) {
  std::ostringstream out;
  // updateVesk() prints the report on std::cout, so the stream's buffer is swapped for a local
  // one. It has to be put back on both ways out, or std::cout would keep pointing into `out` after
  // that is destroyed.
  std::streambuf* const shown = std::cout.rdbuf(out.rdbuf());
  UnusedSession session;
  try {
    // The flags are, in order: write changes, exit on error, dry-run report.
    updateVesk(session, streamOf(std::move(actions)), false, false, true);
  } catch (...) {
    std::cout.rdbuf(shown);
    throw;
  }
  std::cout.rdbuf(shown);
  return out.str();
}

using Executor = SimulatorTest<false>;

// Null actions use up no number: six entries with three nulls are numbered 1, 2, 3. Counting
// starts again with each run, so the single action of the second run has number 1.
TEST_F(Executor, NumbersEachCallFromOneAndSkipsNulls) {
  auto s = session();
  LogCapture log;
  updateVesk(*s, streamOf({group("a"), Action(), group("b"), Action(), Action(), group("c")}), true);
  updateVesk(*s, streamOf({group("d")}), true);
  const Value requests = sim().requestObjects();
  std::vector<std::int64_t> ids;
  for (const Value& r : requests.asList()) ids.push_back(r["id"].asInt());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 1}));
  EXPECT_EQ(log.at(logging::INFO)[0], "Processing 'group_insertObject'");
  EXPECT_EQ(log.at(logging::INFO)[1], "Processing 'group_insertObject' finished");
  EXPECT_TRUE(log.has(logging::DEBUG, "Result from call to vesk: None"));
  // The last DEBUG line belongs to the second run, which had one action; the line of the first
  // run, with three, is looked for separately.
  EXPECT_EQ(log.at(logging::DEBUG).back(), "Processed 1 action(s) in vesk.");
  EXPECT_TRUE(log.has(logging::DEBUG, "Processed 3 action(s) in vesk."));
}

// A producer may query the server between two actions and has to see the effect of the earlier
// ones, so the executor must not pull ahead.
TEST_F(Executor, SendsEachActionBeforePullingTheNext) {
  auto s = session();
  std::vector<std::size_t> seenBefore;
  // The closure has a name because the coroutine reaches its captures through it; it must live as
  // long as the generator is being read.
  auto producer = [&]() -> Generator<Action> {
    for (const char* id : {"x", "y", "z"}) {
      // Runs when the executor asks for the next action. By then the previous one must have been
      // received, which gives the counts 0, 1 and 2; an executor that pulled one ahead would give
      // smaller ones.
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
  // These handles share their requests with the copies in the stream, so the numbers given during
  // the run can be read from them afterwards.
  const Action a = client("pc9.example", "otp-9");
  const Action b = group("g");
  updateVesk(*s, streamOf({a, Action(), b}), false);
  EXPECT_TRUE(sim().requests().asList().empty());
  EXPECT_EQ(a["id"].asInt(), 1);
  EXPECT_EQ(b["id"].asInt(), 2);
  EXPECT_EQ(log.at(logging::INFO),
            (std::vector<std::string>{"Processing 'host_createVeskClient'", "Processing 'group_insertObject'"}));
  EXPECT_TRUE(log.has(logging::DEBUG,
                      "Complete call: {'method': 'host_createVeskClient', 'id': 1, 'params': ['pc9.example', None, "
                      "'desc', '', '', '', '', '***secret***', None, '2000-01-01 00:00:00']}"));
  // The complete call is logged even though it is not sent, so its password must be masked here as
  // well.
  EXPECT_FALSE(log.mentions("otp-9"));
  EXPECT_EQ(log.at(logging::DEBUG).back(), "Processed 2 action(s) in vesk.");
}

// One action of each kind goes through, with one refusal, to show which counter each method lands
// in.
TEST_F(Executor, TalliesWhatTheServerAcceptedByKind) {
  auto s = session();
  const Action update = hostUpdate(vdc::vesk::HostRecord::fromServer(Value::map({{"id", "pc1.example"}})));
  const Action depot = depotAssignment("pc1.example", "depot1");
  const Action deletion = groupDeletion("g");
  // With "count" 1 the fault is used up by the first creation, so refused.example is refused and
  // pc1.example is accepted.
  sim().addFault(Value::map({{"method", "host_createVeskClient"}, {"kind", "error_text"}, {"message", "no"},
                             {"count", 1}}));
  const ActionTally tally = updateVesk(
      *s,
      streamOf({client("refused.example"), client("pc1.example"), update, group("g"),
                assignment(Method::ObjectToGroupCreateObjects, "pc1.example", "g"),
                assignment(Method::ObjectToGroupDeleteObjects, "pc1.example", "g"), deletion, depot, Action()}),
      true);
  // "group actions" is 3 because it covers the group's creation, the assignment to it and its
  // deletion. Taking a client out of a group has its own counter, and the depot is the one other
  // action. The refused creation counts only as refused.
  EXPECT_EQ(tally.describe(),
            "clients created 1, updated 1, group actions 3, assignments removed 1, refused actions 1, "
            "other actions 1");
  EXPECT_EQ(tally.unsent, 0);

  // Without writing, actions are counted as unsent; the null between them is not counted, which
  // leaves 2.
  const ActionTally unsent = updateVesk(*s, streamOf({client("pc2.example"), Action(), update}), false);
  EXPECT_FALSE(unsent.sentAny());
  EXPECT_EQ(unsent.unsent, 2);
  std::ostringstream ignored;
  auto* previous = std::cout.rdbuf(ignored.rdbuf());
  // Here writing is switched on, but the dry-run report takes precedence and nothing is sent. The
  // report itself is of no interest, so std::cout is diverted meanwhile.
  const ActionTally listed = updateVesk(*s, streamOf({client("pc3.example"), update}), true, false, true);
  std::cout.rdbuf(previous);
  EXPECT_FALSE(listed.sentAny());
  EXPECT_EQ(listed.unsent, 2);
}

TEST_F(Executor, OnlyNullsSendNothing) {
  auto s = session();
  LogCapture log;
  updateVesk(*s, streamOf({Action(), Action()}), true);
  EXPECT_TRUE(sim().requests().asList().empty());
  EXPECT_EQ(log.at(logging::DEBUG).back(), "Processed 0 action(s) in vesk.");
}

// Each form of server error is tried in both modes: log it and go on, or stop the run. A missing
// error class is shown as None.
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
      // Forgets the requests and faults of the previous round, so that the request count below
      // starts at zero and one fault is in place.
      sim().reset();
      sim().addFault(c.fault);
      LogCapture log;
      // Counts how often the producer was resumed, which shows how far the run got.
      int pulled = 0;
      auto producer = [&]() -> Generator<Action> {
        ++pulled;
        co_yield client("pc1.example");
        ++pulled;
        co_yield group("g");
        ++pulled;
        co_yield client("pc2.example");
      };
      if (exitOnError) {
        EXPECT_EQ(failureOf<Failure>([&] { updateVesk(*s, producer(), true, true); }), c.message);
        // The refused group is the second action. The run stops there without resuming the
        // producer, so the third action is never built.
        EXPECT_EQ(pulled, 2);
        EXPECT_FALSE(log.has(logging::INFO, "Processing 'group_insertObject' finished"));
      } else {
        updateVesk(*s, producer(), true, false);
        EXPECT_EQ(pulled, 3);
        EXPECT_TRUE(log.has(logging::INFO, "Processing 'group_insertObject' finished"));
        // The refused call counts too: the simulator records a request whether or not a fault
        // answers it.
        EXPECT_EQ(sim().requests().asList().size(), 3u);
      }
      // Both modes log the same two lines; the mode decides only whether the failure is thrown as
      // well.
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
    Action action;
    const char* forWhat;  // empty: no second line
  };
  const Value hostObject = Value::map({{"id", "pc2.example"}, {"type", "VeskClient"}, {"oneTimePassword", "otp-9"}});
  const std::vector<Case> cases = {
      {client("pc1.example", "otp-8"), "'host_createVeskClient' was for client 'pc1.example'."},
      {hostUpdate(vdc::vesk::HostRecord::fromServer(hostObject)), "'host_insertObject' was for client 'pc2.example'."},
      {group("room1"), "'group_insertObject' was for group 'room1'."},
      {groupDeletion("room1"), "'group_delete' was for group 'room1'."},
      {assignment(Method::ObjectToGroupCreateObjects, "pc1.example", "room1"),
       "'objectToGroup_createObjects' was for client 'pc1.example' and group 'room1'."},
      {assignment(Method::ObjectToGroupDeleteObjects, "pc1.example", "room1"),
       "'objectToGroup_deleteObjects' was for client 'pc1.example' and group 'room1'."},
      {assignmentRemoval("room1", "pc1.example"),
       "'objectToGroup_delete' was for client 'pc1.example' and group 'room1'."},
      {depotAssignment("pc1.example", "depot.example"),
       "'configState_create' was for client 'pc1.example' and depot 'depot.example'."},
      {backendInfo(), ""},
  };
  auto s = session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action.request().quotedText());
    sim().reset();
    // The fault names no method and so falls under the default "*", which makes it fit each of the
    // calls in the table.
    sim().addFault(Value::map({{"kind", "error_object"}, {"class", "BackendBadValueError"},
                               {"message", "Invalid hardware address"}}));
    LogCapture log;
    updateVesk(*s, streamOf({c.action}), true, false);
    std::vector<std::string> expected{"ERROR: Call to vesk failed: BackendBadValueError - Invalid hardware address"};
    // backend_info concerns no client or group, so the server's error stands alone.
    if (*c.forWhat) expected.push_back(std::string("The refused action ") + c.forWhat);
    EXPECT_EQ(log.at(logging::ERROR), expected);
    // The common beginning "otp-" covers the passwords of both calls that carry one.
    EXPECT_FALSE(log.mentions("otp-"));
  }
}

// A server that quotes the refused one-time password in its error message.
TEST_F(Executor, ErrorMessagesHideTheOneTimePasswordOfTheCall) {
  // The second fault has the password in the error class too, since both the class and the message
  // end up in the log line.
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
    // The same call again with exit on error, because the thrown message takes another way out
    // than the log and needs masking as well.
    const std::string failure =
        failureOf<Failure>([&] { updateVesk(*s, streamOf({client("pc7.example", "otp-77")}), true, true); });
    const Action creation = client("pc7.example", "otp-77");
    // The query function throws a fixed text without the server's words; these go to the log,
    // which is the fifth ERROR line counted below.
    EXPECT_EQ(failureOf<Failure>([&] { getFromVesk(*s, creation); }), "Call to vesk failed!");
    // Each refusal by the executor, with what it was for, and the query's.
    EXPECT_EQ(log.at(logging::ERROR).size(), 5u);
    EXPECT_TRUE(log.mentions("bad value '***secret***'"));
    EXPECT_FALSE(log.mentions("otp-77"));
    EXPECT_NE(failure.find("bad value '***secret***'"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("otp-77"), std::string::npos) << failure;
  }
}

// A refusal is an answer, and the run may go on after it. Without a proper answer nobody knows
// whether the action was carried out, so the run stops even with exit on error switched off.
TEST_F(Executor, BrokenAnswersStopTheRunWhateverExitOnErrorSays) {
  // In turn: a body that is not JSON, one without "error", and one without "result".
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
    auto producer = [&]() -> Generator<Action> {
      ++pulled;
      co_yield group("a");
      ++pulled;
      co_yield group("b");
    };
    const std::string message = failureOf<Failure>([&] { updateVesk(*s, producer(), true, false); });
    // The failure has to name the method, so that the operator can tell which call got the broken
    // answer.
    EXPECT_NE(message.find("'group_insertObject'"), std::string::npos) << message;
    // The second action is never asked for.
    EXPECT_EQ(pulled, 1);
  }
}

// An exception from the producer reaches the caller with its own type and text, and is not turned
// into a Failure. What was sent before it is not undone.
TEST_F(Executor, ProducerFailuresPassThroughAndSentActionsStaySent) {
  auto s = session();
  auto producer = [&]() -> Generator<Action> {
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
  // Writing and exit on error are both switched on, and yet the report flag keeps anything from
  // being sent; UnusedSession would fail the test otherwise.
  updateVesk(s, streamOf({client("pc1.example"), assignment(Method::ObjectToGroupCreateObjects, "pc1.example", "room1")}),
             true, true, true);
  const std::string out = testing::internal::GetCapturedStdout();
  // The double space after "Create" and the space at the end of the last rule are part of the
  // expected text, which is compared byte by byte.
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
  auto producer = [&]() -> Generator<Action> {
    co_yield client("pc1.example");
    co_yield Action();
    co_yield assignment(Method::ObjectToGroupCreateObjects, "pc1.example", "room1");
    throw KeyFailure("'dNSHostName'");
  };
  // The tally is passed in by reference because a return value would be lost with the exception.
  ActionTally tally;
  testing::internal::CaptureStdout();
  EXPECT_THROW(updateVesk(s, producer(), true, true, true, tally), KeyFailure);
  const std::string out = testing::internal::GetCapturedStdout();
  // The lines are printed as the actions are pulled, so both are there. The closing rule and the
  // summary would come after the end of the stream and are missing.
  EXPECT_EQ(out, "\n\n---------- vesk actions ----------\nCreating client pc1.example.\nAdding pc1.example to room1.\n");
  // The null action between the two is not counted.
  EXPECT_EQ(tally.unsent, 2);
}

TEST(DryRunReport, LinesForEveryKindOfAction) {
  // Kept in a variable so that the end of the test can check that printing the masked call left
  // its password alone.
  const Action host =
      hostUpdate(vdc::vesk::HostRecord::fromServer(Value::map({{"id", "pc.example"}, {"type", "VeskClient"}, {"oneTimePassword", "otp"}})));
  // Quotes in a description are printed as they are, and a null description or parent reads None.
  // An update has no wording of its own and appears as the masked call; it still has id 1 in
  // eighth place, as the report numbers nothing. Updates and group deletions do not enter the
  // summary, which counts 1 client, 2 groups, 2 removals and 1 assignment.
  EXPECT_EQ(report({group("school", "Our \"best\" school", "root"), group("top", Value(), Value()), Action(),
                    assignment(Method::ObjectToGroupCreateObjects, "pc.example", "school"),
                    assignment(Method::ObjectToGroupDeleteObjects, "old.example", "room"),
                    assignment(Method::ObjectToGroupDeleteObjects, "old2.example", "room"), client("pc.example", "otp"),
                    host, groupDeletion("empty")}),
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
            "Would delete group empty.\n"
            "----------------------------------\n"
            "---------- summary ---------------\n"
            "Create  1 clients and 2 groups.\n"
            "2 clients removed from group.\n"
            "Adding 1 clients to a new group.\n"
            "---------------------------------- \n"
            "\n");
  EXPECT_EQ(host["params"][0]["oneTimePassword"].asString(), "otp");
}

// Nulls print no line, but the frame and the summary with its zeros appear all the same.
TEST(DryRunReport, EmptyStream) {
  EXPECT_EQ(report({Action(), Action()}),
            "\n\n---------- vesk actions ----------\n----------------------------------\n"
            "---------- summary ---------------\nCreate  0 clients and 0 groups.\n0 clients removed from group.\n"
            "Adding 0 clients to a new group.\n---------------------------------- \n\n");
}

TEST(DryRunReport, ActionToTextCountsTheFourMethods) {
  std::map<std::string, int> count;
  EXPECT_EQ(actionToText(client("a"), count), "Creating client a.");
  actionToText(client("b"), count);
  actionToText(exitCall(), count);
  // Two creations are counted under one key. The exit call adds no key at all, not even one with
  // zero, which is why the whole map is compared.
  EXPECT_EQ(count, (std::map<std::string, int>{{"clients", 2}}));
}

// ---- assignments sent many in one call ----------------------------------------

// The state and the methods sent after a stream, with and without batching.
struct BatchOutcome {
  std::string state;
  std::vector<std::string> methods;
  std::string tally;
};

// The actions come from a function so that each run builds its own: copies of an action share one
// request, and a second run would otherwise renumber the actions of the first.
BatchOutcome runStream(SimulatorFixture& sim, Session& s, const std::function<std::vector<Action>()>& make,
                       bool batch, bool exitOnError = false) {
  // The batched and the single run must begin with the same state, or comparing where they end
  // would mean nothing.
  sim.reset();
  // Declared outside the try block so that the counts of a run that failed can still be described.
  ActionTally tally;
  try {
    updateVesk(s, streamOf(make()), true, exitOnError, false, tally, batch);
  } catch (const Failure&) {
  }
  BatchOutcome out{sim.state().quotedText(), {}, tally.describe()};
  const Value requests = sim.requestObjects();
  for (const Value& r : requests.asList()) out.methods.push_back(r["method"].asString());
  return out;
}

// Batching may change how many calls are made and when, but not the resulting state or the tally.
// Creations are held back and sent together, and each case shows what makes the held ones go out
// early.
TEST_F(Executor, BatchedAssignmentsEndInTheStateOfSingleOnes) {
  auto s = session();
  using M = Method;
  struct Case {
    const char* name;
    std::function<std::vector<Action>()> actions;
    std::vector<std::string> batchedMethods;
  };
  const Case cases[] = {
      {"clients and groups first, then one call",
       [] {
         // Five actions make four calls: the first assignment is held while b.example is created,
         // then both go out together at the end.
         return std::vector<Action>{client("a.example"), group("g"), assignment(M::ObjectToGroupCreateObjects, "a.example", "g"),
                                    client("b.example"), assignment(M::ObjectToGroupCreateObjects, "b.example", "g")};
       },
       {"host_createVeskClient", "group_insertObject", "host_createVeskClient", "objectToGroup_createObjects"}},
      {"a removal of a held assignment waits for it",
       [] {
         // pc01's assignment is not among the held ones, so its removal goes out at once, ahead of
         // the creations. The removal of a.example concerns a held record: the two creations are
         // sent first, then the removal. In the other order a.example would stay assigned.
         return std::vector<Action>{assignment(M::ObjectToGroupCreateObjects, "a.example", "room1"),
                                    assignment(M::ObjectToGroupCreateObjects, "b.example", "room1"),
                                    assignment(M::ObjectToGroupDeleteObjects, "pc01.school.example", "room1"),
                                    assignment(M::ObjectToGroupDeleteObjects, "a.example", "room1")};
       },
       {"objectToGroup_deleteObjects", "objectToGroup_createObjects", "objectToGroup_deleteObjects"}},
      {"and an objectToGroup_delete of a held record",
       [] {
         // This form names the record by its ids instead of carrying it, and must be recognised
         // all the same: a.example and b.example are sent together before b.example is removed.
         return std::vector<Action>{assignment(M::ObjectToGroupCreateObjects, "a.example", "room1"),
                                    assignment(M::ObjectToGroupCreateObjects, "b.example", "room1"),
                                    assignmentRemoval(Value("room1"), "b.example"),
                                    assignmentRemoval(Value("room1"), "pc01.school.example")};
       },
       {"objectToGroup_createObjects", "objectToGroup_delete", "objectToGroup_delete"}},
      {"so does the deletion of its group",
       [] {
         // Deleting "g" first would leave the held assignment pointing at a group that is gone.
         // The creation for b.example comes after the deletion and is sent in a call of its own at
         // the end.
         return std::vector<Action>{group("g"), assignment(M::ObjectToGroupCreateObjects, "a.example", "g"),
                                    groupDeletion("g"), assignment(M::ObjectToGroupCreateObjects, "b.example", "room1")};
       },
       {"group_insertObject", "objectToGroup_createObjects", "group_delete", "objectToGroup_createObjects"}},
      {"more than a call takes",
       [] {
         std::vector<Action> actions;
         for (int i = 0; i < 40; ++i)
           actions.push_back(assignment(M::ObjectToGroupCreateObjects, "pc" + std::to_string(i) + ".example", "room1"));
         // 1,500 bytes of id: the call would be longer than 7 KiB.
         actions.push_back(assignment(M::ObjectToGroupCreateObjects, std::string(1500, 'x') + ".example", "room1"));
         // The forty short records share the first call, and the long one goes into a second.
         return actions;
       },
       {"objectToGroup_createObjects", "objectToGroup_createObjects"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BatchOutcome single = runStream(sim(), *s, c.actions, false);
    const BatchOutcome batched = runStream(sim(), *s, c.actions, true);
    // The run without batching is the reference, so the expected state and tally need not be
    // written out.
    EXPECT_EQ(batched.state, single.state);
    EXPECT_EQ(batched.tally, single.tally);
    EXPECT_EQ(batched.methods, c.batchedMethods);
  }
}

// A single bad record makes the server refuse the whole call. Sending its records one by one
// afterwards has to leave the same state, tally and error lines as if they had never been batched,
// in both error modes.
TEST_F(Executor, RefusedBatchIsSentAgainRecordByRecord) {
  auto s = session();
  const auto actions = [] {
    std::vector<Action> out;
    for (const char* c : {"a.example", "bad.example", "c.example", "d.example"})
      out.push_back(assignment(Method::ObjectToGroupCreateObjects, c, "room1"));
    return out;
  };
  for (const bool exitOnError : {false, true}) {
    SCOPED_TRACE(exitOnError);
    sim().reset();
    const BatchOutcome single = [&] {
      // "match" ties the fault to calls that mention bad.example. The batch of four is therefore
      // refused as a whole, while a.example on its own is accepted.
      sim().addFault(Value::map({{"method", "objectToGroup_createObjects"}, {"kind", "error_text"},
                                 {"message", "no such client"}, {"match", "bad.example"}}));
      ActionTally tally;
      try {
        updateVesk(*s, streamOf(actions()), true, exitOnError, false, tally);
      } catch (const Failure&) {
      }
      return BatchOutcome{sim().state().quotedText(), {}, tally.describe()};
    }();
    // The reset forgets the fault as well, so the same one is added again for the batched run.
    sim().reset();
    sim().addFault(Value::map({{"method", "objectToGroup_createObjects"}, {"kind", "error_text"},
                               {"message", "no such client"}, {"match", "bad.example"}}));
    LogCapture log;
    ActionTally tally;
    try {
      updateVesk(*s, streamOf(actions()), true, exitOnError, false, tally, true);
      // Reached only if the run did not throw, which is right only without exit on error; the
      // handler below checks the opposite.
      EXPECT_FALSE(exitOnError);
    } catch (const Failure& e) {
      EXPECT_TRUE(exitOnError);
      EXPECT_STREQ(e.what(), "Call to vesk failed: no such client");
    }
    // With exit on error, that is a.example alone, as the run stops at bad.example; otherwise
    // a.example, c.example and d.example are assigned.
    EXPECT_EQ(sim().state().quotedText(), single.state);
    EXPECT_EQ(tally.describe(), single.tally);
    EXPECT_TRUE(log.mentions("The refused action 'objectToGroup_createObjects' was for client 'bad.example' and "
                             "group 'room1'."));
    // Two lines mean that the refusal of the batch itself is not logged as an error; a third would
    // report a refusal that single calls never had.
    EXPECT_EQ(log.at(logging::ERROR).size(), 2u) << "the refusal of the record, and what it was for";
  }
}

// Without batching a.example would have been sent before the producer failed, so a held assignment
// has to go out before the exception is passed on.
TEST_F(Executor, HeldAssignmentsAreSentWhenTheProducerFails) {
  auto s = session();
  auto producer = []() -> Generator<Action> {
    co_yield assignment(Method::ObjectToGroupCreateObjects, "a.example", "room1");
    throw ValueFailure("the directory went away");
  };
  // The tally parameter needs an object it can refer to; the one made here lives until the end of
  // the statement, and its counts are not looked at.
  EXPECT_THROW(updateVesk(*s, producer(), true, false, false, *std::make_unique<ActionTally>(), true), ValueFailure);
  EXPECT_NE(sim().state()["objectToGroups"].quotedText().find("a.example"), std::string::npos);
}

}  // namespace
}  // namespace vdc::vesk::test
