// A fixture that the tests of one program share (a server started on first
// use), stopped when the tests are over: exit handlers would run too late,
// after the process that watches the server has begun to go away.
#pragma once

#include <gtest/gtest.h>

#include <memory>

namespace vdc::test {

template <typename Fixture>
struct SharedFixtureSlot : ::testing::Environment {
  std::unique_ptr<Fixture> fixture;
  void TearDown() override { fixture.reset(); }
};

/// A new empty slot, emptied when the tests are over. Each call is its own
/// slot; call it at namespace scope, so that it is registered before the
/// tests run.
template <typename Fixture>
std::unique_ptr<Fixture>& newSharedFixture() {
  auto* slot = new SharedFixtureSlot<Fixture>;
  ::testing::AddGlobalTestEnvironment(slot);  // the test program owns it
  return slot->fixture;
}

}  // namespace vdc::test
