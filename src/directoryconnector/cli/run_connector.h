// The top of the program: the run driver and the choice of run mode.
#pragma once

#include <string>
#include <vector>

namespace vdc {

/// Opens the log context of the run and calls runConnector; the context is
/// closed however the run ends. Returns the exit status of the run mode.
int connectorMain(const std::vector<std::string>& args);

/// Reads the settings from the command line (program name first), the
/// environment and the configuration file, sets up logging and runs the
/// first run mode that applies: deletion, server check, directory check,
/// else synchronisation. Returns the mode's exit status (0; 1 when the
/// directory check found entries without an id or the brake skipped the
/// clean-up; 3 when the sync check found changes pending), raises
/// ExitRequest for --help, --version and command-line errors, or fails.
int runConnector(const std::vector<std::string>& args);

/// What the failure report on standard error adds about the traces the run
/// could not leave (a run report and metrics file that the unread
/// configuration would have named); empty when there is nothing to add.
std::string failureNote();

}  // namespace vdc
