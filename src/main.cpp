// The start program `run-vesk-directory-connector`: runs the connector and
// turns the way the run ends into the exit status.
//   0  the run mode finished (also --help and --version)
//   1  a failure (report on standard error; the run driver has put its kind
//      and message into the log file), Ctrl-C or SIGTERM ("Interrupted")
//   2  a command-line error (reported by the parser)
//   3  the sync check found changes pending
#include <sys/prctl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/interrupt.h"
#include "common/logging/secrets.h"
#include "directoryconnector/cli/run_connector.h"

namespace {

int interrupted() {
  std::fputs("Interrupted\n", stderr);
  return 1;
}

int failed(const std::exception& e) {
  std::string report = "Run failed.\n" + vdc::logging::secret_filter().mask(vdc::describeFailure(e)) + "\n";
  if (const std::string note = vdc::failureNote(); !note.empty()) report += note + "\n";
  std::fputs(report.c_str(), stderr);
  return 1;
}

// Runs before the load-time set-up of every library and of the program's own
// globals, so that a Ctrl-C in the first milliseconds is already only a flag.
void installSignalsFirst(int, char**, char**) { vdc::installInterruptHandler(); }

}  // namespace

__attribute__((section(".preinit_array"), used)) static void (*const g_preinit)(int, char**, char**) =
    installSignalsFirst;

int main(int argc, char** argv) {
  // The process holds the passwords: no core file, and no other process of
  // the same user may read its memory.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Again: a library's load-time set-up may have put a handler of its own in place.
  vdc::installInterruptHandler();
  // A signal during start-up ends the run before anything is read or changed.
  if (vdc::interruptRequested()) return interrupted();
  const std::vector<std::string> args(argv, argv + argc);
  int status = 0;
  try {
    status = vdc::connectorMain(args);
  } catch (const vdc::ExitRequest& request) {
    std::fflush(stdout);
    // A pending Ctrl-C wins here too, as over any other outcome of the run.
    if (vdc::interruptRequested()) return interrupted();
    return request.status();
  } catch (const vdc::Interrupted&) {
    return interrupted();
  } catch (const std::exception& e) {
    // A failure raised while an interrupt was pending (a read cut short by the
    // signal, say) is the interrupt's doing.
    if (vdc::interruptRequested()) return interrupted();
    return failed(e);
  }
  std::fflush(stdout);
  if (vdc::interruptRequested()) return interrupted();
  return status;
}
