#include "common/interrupt.h"

#include <csignal>

#include "common/failures.h"

namespace vdc {
namespace {
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int) { g_interrupted = 1; }
}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a blocking read returns EINTR so its loop can notice the flag.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A hand run whose terminal goes away (a dropped ssh session) ends as an
  // interrupted run, not killed halfway; under nohup the hang-up stays ignored.
  struct sigaction hangUp {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaction(SIGHUP, &action, nullptr);

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

bool interruptRequested() noexcept { return g_interrupted != 0; }

void throwIfInterrupted() {
  if (g_interrupted) throw Interrupted();
}

}  // namespace vdc
