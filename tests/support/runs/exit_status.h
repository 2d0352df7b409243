// How the tests of whole runs expect a run to end the process.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "common/failures.h"

namespace vdc::test {

/// Calls `run`, expecting it to end the process with status 1 (ExitRequest).
inline void expectExitStatus1(const std::function<void()>& run) {
  try {
    run();
    ADD_FAILURE() << "expected the run to end with status 1";
  } catch (const ExitRequest& request) {
    EXPECT_EQ(request.status(), 1);
  }
}

}  // namespace vdc::test
