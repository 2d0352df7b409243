// A set-up that heals itself: with the example configuration's behaviour
// (update_existing_clients on), a writing run killed at any point, or one
// whose group actions were refused or cut off, is followed by a run that
// brings the server to the state of one uninterrupted run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "faults/fault_run.h"
#include "support/paths.h"

namespace vdc::test {
namespace {

// The server's records in an order of their own, so that two states compare
// by what they hold.
std::string canonical(const Value& state) {
  std::string out;
  for (const char* part : {"hosts", "groups", "objectToGroups", "configStates"}) {
    std::vector<std::string> records;
    const Value list = state.get(part);
    if (list.isList())
      for (const Value& record : list.asList()) records.push_back(record.quotedText());
    std::sort(records.begin(), records.end());
    out += std::string(part) + ":\n";
    for (const std::string& record : records) out += "  " + record + "\n";
  }
  return out;
}

class SelfHealTest : public ::testing::Test {
 protected:
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};

  void SetUp() override {
    // The behaviour the example configuration ships with, where it bears on healing.
    const std::string example = readFile(std::string(VDC_SOURCE_DIR) + "/examples/directory-connector.yaml");
    ASSERT_NE(example.find("\n  update_existing_clients: true\n"), std::string::npos);
    ASSERT_NE(example.find("\n  group_description: dn\n"), std::string::npos);
    RunConfig shipped = run.config();
    shipped.behaviour = ", group_handling: dn, group_description: dn, update_existing_clients: true, "
                        "prefer_location_from_directory: false, skip_adding_clients: false, "
                        "delete_empty_groups: false, max_absent_clients: '5%'";
    run.configure(shipped);
  }

  std::string uninterrupted() {
    sim.reset();
    const ProcessResult result = run.run();
    EXPECT_EQ(result.status, 0) << result.err;
    return canonical(sim.state());
  }

  /// The next run, without faults, as the timer's next hour would start it.
  void expectHealed(const std::string& reference) {
    sim.clearFaults();
    const ProcessResult again = run.run();
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(canonical(sim.state()), reference);
  }
};

TEST_F(SelfHealTest, ARunKilledAtTenPointsIsMadeWholeByTheNextRun) {
  const std::string reference = uninterrupted();
  const std::size_t total = sim.requests().asList().size();
  ASSERT_GE(total, 10u);
  for (std::size_t point = 1; point <= 10; ++point) {
    const std::size_t requests = std::max<std::size_t>(1, total * point / 11);
    SCOPED_TRACE("killed after request " + std::to_string(requests) + " of " + std::to_string(total));
    sim.reset();
    // Late answers, so that the kill comes while the run is at that point.
    sim.addFault(Value::map({{"kind", "delay"}, {"delay_ms", 30}}));
    auto program = run.start();
    ASSERT_TRUE(awaitRequests(sim, requests, std::chrono::seconds(60))) << program->errorOutput();
    program->signal(SIGKILL);
    program->wait(std::chrono::seconds(10));
    expectHealed(reference);
  }
}

TEST_F(SelfHealTest, RefusedOrCutOffGroupActionsAreMadeWholeByTheNextRun) {
  const std::string reference = uninterrupted();
  const std::vector<Value> faults{
      Value::map({{"kind", "error_object"}, {"method", "objectToGroup_createObjects"}, {"count", 3},
                  {"class", "BackendError"}, {"message", "busy"}}),
      Value::map({{"kind", "error_object"}, {"method", "group_insertObject"}, {"count", 1},
                  {"class", "BackendError"}, {"message", "busy"}}),
      Value::map({{"kind", "hangup"}, {"method", "objectToGroup_createObjects"}, {"skip", 2}, {"count", 1}}),
      Value::map({{"kind", "hangup_after_call"}, {"method", "host_createVeskClient"}, {"skip", 4}, {"count", 1}}),
  };
  for (const Value& fault : faults) {
    SCOPED_TRACE(fault.quotedText());
    sim.reset();
    sim.addFault(fault);
    run.run();
    expectHealed(reference);
  }
}

}  // namespace
}  // namespace vdc::test
