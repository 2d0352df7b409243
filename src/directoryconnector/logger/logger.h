// The connector's logging set-up from the run's settings.
#pragma once

#include <string>

#include "common/logging/logging.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

using logging::LOG_NOTICE;
using logging::LOG_WARNING;

/// The default log file, also the default of the log-file option.
extern const std::string LOG_FILE;

/// Sets up standard error and the log file from the six log settings.
/// Standard error at NOTICE is set up first; a failure after that (a bad
/// level, a log directory that does not exist) is reported on standard error
/// and leaves the set-up as far as it got. Never fails.
void initLogger(const settings::LogSettings& settings);

}  // namespace vdc
