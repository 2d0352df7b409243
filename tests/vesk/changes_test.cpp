// The change log: the operator's words for each kind of change, and the
// pairing of a relocating removal with the client's next assignment.
#include <gtest/gtest.h>

#include "directoryconnector/vesk/changes.h"
#include <sstream>

#include "logging/logging_test_support.h"

namespace vdc::vesk {
namespace {

// Gives an action the number the executor would give it, so that the log can be tested without a
// run.
Action numbered(Action action, std::int64_t number) {
  action.setId(number);
  return action;
}

// An assignment as the server would return it, for building deletions through
// Assignment::fromServer().
Value record(const char* group, const char* client) {
  return Value::map({{"groupId", group}, {"objectId", client}, {"groupType", "HostGroup"}, {"type", "ObjectToGroup"}});
}

/// Records at NOTICE and above as "LEVEL message" lines.
struct ChangeLogTest : logging::test::LoggingTest {
  // The base class sets up first, because the handler added here writes to the stream that
  // notices() reads. Both the handler and the logger are set to NOTICE; a record has to pass both
  // levels.
  void SetUp() override {
    LoggingTest::SetUp();
    addStringHandler(logging::NOTICE, "%(levelname)s %(message)s");
    logger().setLevel(logging::NOTICE);
  }
  // Returns the messages at NOTICE without their level: "NOTICE Created group room2" loses its
  // first seven characters and gives "Created group room2". Lines of other levels are left out, so
  // the ERROR lines of a refusal would not disturb a comparison.
  std::vector<std::string> notices() const {
    std::vector<std::string> result;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);)
      if (line.starts_with("NOTICE ")) result.push_back(line.substr(7));
    return result;
  }
};

// Puts the status before the wording for a finished change, whatever the status is. A planned
// creation therefore reads "planned Created client a.example" here, although the log itself says
// "Would create".
std::vector<std::string> lines(const ChangeLog& log) {
  std::vector<std::string> out;
  for (const Change& change : log.changes())
    out.push_back(std::string(changeStatusName(change.status)) + " " + changeLine(change, true));
  return out;
}

TEST(ChangeLine, EveryKindInTheOperatorsWords) {
  const Value host = Value::map({{"id", "pc01.example.org"}, {"description", "Lab PC"}, {"oneTimePassword", "s3"}});
  Action update = hostUpdate(vdc::vesk::HostRecord::fromServer(host));
  // The note carries the old values and the request the new ones; the line is made from both. The
  // old password is null and shown as None, the new one is masked.
  update.withNote(ChangeNote::updating(Value::map({{"description", "PC"}, {"oneTimePassword", Value()}})));
  struct Case {
    Action action;
    const char* done;
    const char* planned;
  };
  const std::vector<Case> cases = {
      {clientCreation("pc01.example.org", {}), "Created client pc01.example.org",
       "Would create client pc01.example.org"},
      {update, "Updated client pc01.example.org: description 'PC' \u2192 'Lab PC', oneTimePassword None \u2192 "
               "'***secret***'",
       "Would update client pc01.example.org: description 'PC' \u2192 'Lab PC', oneTimePassword None \u2192 "
       "'***secret***'"},
      {assignmentCreation("room1", "pc01.example.org"), "Assigned pc01.example.org to group room1",
       "Would assign pc01.example.org to group room1"},
      {assignmentDeletion(vdc::vesk::Assignment::fromServer(record("room1", "pc01.example.org"))).withNote(ChangeNote::because("not in the directory")),
       "Removed pc01.example.org from room1 (not in the directory)",
       "Would remove pc01.example.org from room1 (not in the directory)"},
      {groupCreation(Value("room1"), Value("school1"), Value(), Value()), "Created group room1 below school1",
       "Would create group room1 below school1"},
      {groupCreation(Value("school1"), Value(), Value(), Value()), "Created group school1 at the top level",
       "Would create group school1 at the top level"},
      {groupDeletion("old-room").withNote(ChangeNote::because("empty")), "Deleted empty group old-room",
       "Would delete empty group old-room"},
      {depotAssignment("pc01.example.org", Value("depot1")), "Set the depot of pc01.example.org to depot1",
       "Would set the depot of pc01.example.org to depot1"},
      // A name from the directory cannot forge a line.
      {clientCreation("pc\n[5] forged", {}), "Created client pc\\n[5] forged", "Would create client pc\\n[5] forged"},
  };
  for (const Case& c : cases) {
    const std::optional<Change> change = changeOf(c.action);
    // A fatal assertion, because the next lines dereference the optional.
    ASSERT_TRUE(change) << c.done;
    EXPECT_EQ(changeLine(*change, true), c.done);
    EXPECT_EQ(changeLine(*change, false), c.planned);
  }
  // A query changes nothing and so yields no change; nor does an assignment whose note says that
  // it restates what already holds.
  EXPECT_FALSE(changeOf(hostIdents()));
  EXPECT_FALSE(changeOf(assignmentCreation("room1", "pc01.example.org").withNote(ChangeNote::restating())));
}

// Tells apart three meanings of a removal by the client's next assignment: to another group it is
// a move, to the same group it is nothing, and without one it is a removal.
TEST_F(ChangeLogTest, ARelocatingRemovalIsAMoveNothingOrARemovalByWhatFollows) {
  ChangeLog log;
  // True stands for a run that writes, where each action is pulled first and answered afterwards.
  log.begin(true);
  const std::vector<Action> actions = {
      // Moved: a group made on the way does not part the pair.
      numbered(assignmentDeletion(vdc::vesk::Assignment::fromServer(record("old", "a.example"))), 1),
      numbered(groupCreation(Value("room2"), Value("school"), Value(), Value()), 2),
      numbered(assignmentCreation("room2", "a.example"), 3),
      // Taken out and put back.
      numbered(assignmentDeletion(vdc::vesk::Assignment::fromServer(record("room1", "b.example"))), 4),
      numbered(assignmentCreation("room1", "b.example"), 5),
      // No assignment follows: removed.
      numbered(assignmentDeletion(vdc::vesk::Assignment::fromServer(record("room1", "c.example"))), 6),
      numbered(clientCreation("d.example", {}), 7),
  };
  for (const Action& action : actions) {
    log.pulled(action);
    // Number 7, the creation of d.example, is the one the server refuses here.
    log.answered(action, action["id"].asInt() != 7);
  }
  log.end();
  // A move takes the place of its removal: a.example left "old" in action 1, so it is listed
  // before the group made in action 2. The notices below have the opposite order, as the move was
  // complete only with action 3. b.example appears in neither list.
  EXPECT_EQ(lines(log), (std::vector<std::string>{"done Moved a.example from old to room2",
                                                  "done Created group room2 below school",
                                                  "done Removed c.example from room1", "refused Created client d.example"}));
  // Logged once each, in the order the changes were complete; a refusal has its ERROR lines instead.
  EXPECT_EQ(notices(),
            (std::vector<std::string>{"Created group room2 below school", "Moved a.example from old to room2",
                                      "Removed c.example from room1"}));
}

TEST_F(ChangeLogTest, ADryRunPlansEveryChangeAndSaysWhatItWouldDo) {
  ChangeLog log;
  // With false nothing is sent, so there are no answered() calls and the changes stay "planned".
  log.begin(false);
  log.pulled(clientCreation("a.example", {}));
  log.pulled(assignmentCreation("room1", "a.example"));
  log.end();
  EXPECT_EQ(lines(log), (std::vector<std::string>{"planned Created client a.example",
                                                  "planned Assigned a.example to group room1"}));
  // The same two changes are logged in the conditional wording, while lines() above shows them in
  // the finished one.
  EXPECT_EQ(notices(),
            (std::vector<std::string>{"Would create client a.example", "Would assign a.example to group room1"}));
}

}  // namespace
}  // namespace vdc::vesk
