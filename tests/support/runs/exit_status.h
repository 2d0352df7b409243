// How the tests of whole runs expect a run to end the process.
#pragma once

#include <gtest/gtest.h>

#include <functional>


namespace vdc::test {

/// Calls `run`, expecting it to end the process with status 1.
inline void expectExitStatus1(const std::function<int()>& run) {
  EXPECT_EQ(run(), 1) << "expected the run to end with status 1";
}

}  // namespace vdc::test
