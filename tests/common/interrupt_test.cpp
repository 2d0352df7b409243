// The interrupt handler, reached by real signals in a child process.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>

#include "common/interrupt.h"
#include "support/interrupted_child.h"

namespace vdc {
namespace {

TEST(Interrupt, CtrlCAServiceStopAndAHangUpAreRequestsAndABrokenPipeIsNot) {
  struct Case {
    int signal;
    const char* ending;
  };
  for (const Case c : {Case{SIGINT, "Interrupted"}, Case{SIGTERM, "Interrupted"}, Case{SIGHUP, "Interrupted"},
                       Case{SIGPIPE, "returned"}}) {
    SCOPED_TRACE(c.signal);
    EXPECT_EQ(test::endingInChild([&] {
                if (interruptRequested()) throw std::runtime_error("requested before the signal");
                std::raise(c.signal);
                throwIfInterrupted();
              }),
              c.ending);
  }
}

// Started under nohup, a run goes on when its terminal goes away.
TEST(Interrupt, AHangUpIgnoredBeforeTheStartStaysIgnored) {
  struct sigaction before {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGHUP, &ignore, &before);
  EXPECT_EQ(test::endingInChild([] {
              std::raise(SIGHUP);
              throwIfInterrupted();
            }),
            "returned");
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace vdc
