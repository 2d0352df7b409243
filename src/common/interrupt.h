// Ctrl-C handling: the signal handler only sets a flag; blocking work polls it
// and raises Interrupted, so destructors close every open scope on the way out.
// SIGTERM (a service stop, a timer's timeout) and SIGHUP (the terminal of a hand
// run gone) take the same road, and SIGPIPE is ignored, so that a connection the
// peer closed is an ordinary failure.
#pragma once

namespace vdc {

/// Installs the SIGINT, SIGTERM and SIGHUP handler (SIGHUP only when it is
/// not ignored already, as under nohup) and ignores SIGPIPE (idempotent,
/// async-signal-safe, so it may run before any load-time set-up).
void installInterruptHandler();
/// Whether an interrupt has been requested.
bool interruptRequested() noexcept;
/// Raises Interrupted when an interrupt has been requested.
void throwIfInterrupted();

}  // namespace vdc
