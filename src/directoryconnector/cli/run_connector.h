// The top of the program: the run driver and the choice of run mode.
#pragma once

namespace vdc {

/// Opens the log context of the run and calls runConnector; the context is
/// closed however the run ends.
void connectorMain();

/// Obtains the settings, sets up logging and runs the first run mode that
/// applies: deletion, server check, directory check, else synchronisation.
/// Returns when the mode has finished, raises ExitRequest to end the process
/// with a status, or fails.
void runConnector();

}  // namespace vdc
