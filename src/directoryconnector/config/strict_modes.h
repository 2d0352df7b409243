// A run as root trusts only files that root alone controls (as sshd's
// StrictModes does): the configuration names the log, report and metrics
// files, the password files and the server's address, so a configuration
// that another user can change would let that user turn the run against the
// machine. Runs as another user are not checked.
#pragma once

#include <optional>
#include <string>

#include "common/value.h"

namespace vdc {

/// Whether the checks apply: the program runs with effective user id 0.
bool runsAsRoot();

/// Raises an OSFailure naming the entry, its owner and mode and the fix when
/// a run as root reads a configuration file that a user other than root
/// could change (see files::untrustedEntry). No setting switches this off:
/// the file itself could say so.
void requireTrustedConfigFile(const std::string& path);

/// The same for the password files that the merged tree's branches name and,
/// with folders that their group may write passing, for the folders of the
/// log file, the run report, the metrics file and, for an incremental run,
/// the state file. Nothing is checked when
/// the tree's `strict_modes` is false.
/// A password file is judged where it is read: its copy among the service's
/// credentials (`credentials`, see credentialOrPath) when one is there.
void requireTrustedFiles(const Value& tree, const std::optional<std::string>& credentials = std::nullopt);

/// Logs a WARNING when the tree's `strict_modes` is false.
void warnIfStrictModesOff(const Value& tree);

}  // namespace vdc
