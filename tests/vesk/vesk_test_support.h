// Shared pieces of the vesk tests: a simulator per test suite and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/logging/handlers.h"
#include "common/logging/logging.h"
#include "common/logging/record.h"
#include "common/value.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"
#include "support/simulator.h"

namespace vdc::vesk::test {

using vdc::test::SimulatorFixture;

/// A state with a root group below which one client sits, a second client,
/// a depot, and a group of another type.
inline const char* const kSampleState = R"({
  "hosts": [
    {"id": "pc01.school.example", "type": "VeskClient", "description": "first", "notes": null,
     "hardwareAddress": "00:11:22:33:44:55", "ipAddress": "10.1.0.5", "inventoryNumber": "",
     "oneTimePassword": "otp-1"},
    {"id": "pc02.school.example", "type": "VeskClient", "description": "second"},
    {"id": "depot.school.example", "type": "VeskDepotserver", "networkAddress": "10.1.0.0/16",
     "description": "depot"}
  ],
  "groups": [
    {"id": "root", "description": "root group", "notes": "", "parentGroupId": null, "type": "HostGroup"},
    {"id": "room1", "description": "room", "notes": "", "parentGroupId": "root", "type": "HostGroup"},
    {"id": "products", "parentGroupId": "root", "type": "ProductGroup"}
  ],
  "objectToGroups": [
    {"groupId": "room1", "objectId": "pc01.school.example", "groupType": "HostGroup", "type": "ObjectToGroup"}
  ]
})";

/// One simulator for all tests of a suite, reset to its initial state before each test.
template <bool Https = false>
class SimulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new SimulatorFixture(SimulatorFixture::Options{.https = Https, .initialState = kSampleState});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override { sim_->reset(); }

  SimulatorFixture& sim() { return *sim_; }
  std::unique_ptr<Session> session(bool verify = true) { return getSession(vdc::settings::VeskConnection::fromBranch(sim_->veskBranch(verify))); }

  static inline SimulatorFixture* sim_ = nullptr;
};

/// Collects the messages logged while it lives, at every level.
class LogCapture {
 public:
  struct Line {
    int level;
    std::string message;
  };

  LogCapture() : handler_(std::make_shared<Collector>()), oldLevel_(logger().level()) {
    logger().addHandler(handler_);
    logger().setLevel(logging::SECRET);
  }
  ~LogCapture() {
    logger().setLevel(oldLevel_);
    logger().removeHandler(handler_.get());
  }
  const std::vector<Line>& lines() const { return handler_->lines; }
  /// The messages logged at `level`, in order.
  std::vector<std::string> at(int level) const {
    std::vector<std::string> out;
    for (const Line& l : handler_->lines)
      if (l.level == level) out.push_back(l.message);
    return out;
  }
  bool has(int level, const std::string& message) const {
    for (const Line& l : handler_->lines)
      if (l.level == level && l.message == message) return true;
    return false;
  }
  /// Whether any message holds `text`.
  bool mentions(const std::string& text) const {
    for (const Line& l : handler_->lines)
      if (l.message.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Collector : logging::Handler {
    std::vector<Line> lines;
    void emit(logging::LogRecord& r) override { lines.push_back({r.levelno, r.message}); }
    std::string kindName() const override { return "LogCapture"; }
  };
  std::shared_ptr<Collector> handler_;
  int oldLevel_;
};

/// The message of the failure `f` raises, of kind E; fails the test when none is raised.
template <typename E, typename F>
std::string failureOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "no failure raised";
  return {};
}

}  // namespace vdc::vesk::test

namespace vdc::vesk {

/// Every assignment record and every group, as the server lists them.
inline Value getClientGroupMapping(Session& session) { return getFromVesk(session, allAssignments()); }
inline Value getGroupsFromVesk(Session& session) { return getFromVesk(session, allGroups()); }

}  // namespace vdc::vesk
