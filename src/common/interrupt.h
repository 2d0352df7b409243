// Ctrl-C handling: the signal handler only sets a flag; blocking work polls it
// and raises Interrupted, so destructors close every open scope on the way out.
#pragma once

#include <atomic>

namespace vdc {

/// Installs the SIGINT handler (idempotent).
void installInterruptHandler();
/// Whether an interrupt has been requested.
bool interruptRequested() noexcept;
/// Raises Interrupted when an interrupt has been requested.
void throwIfInterrupted();
/// Sets or clears the flag (tests, and the handler itself).
void setInterruptRequested(bool value) noexcept;

}  // namespace vdc
