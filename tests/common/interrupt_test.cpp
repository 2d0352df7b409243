// The interrupt handler, reached by real signals in a child process.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "common/interrupt.h"
#include "support/interrupted_child.h"

namespace vdc {
namespace {

TEST(Interrupt, CtrlCAndAServiceStopAreRequestsAndABrokenPipeIsNot) {
  struct Case {
    int signal;
    const char* ending;
  };
  for (const Case c : {Case{SIGINT, "Interrupted"}, Case{SIGTERM, "Interrupted"}, Case{SIGPIPE, "returned"}}) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(test::endingInChild([&] {
                if (interruptRequested()) throw std::runtime_error("requested before the signal");
                std::raise(c.signal);
                throwIfInterrupted();
              }),
              c.ending);
  }
}

}  // namespace
}  // namespace vdc
