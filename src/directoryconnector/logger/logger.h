// The connector's logging set-up from the run's settings.
#pragma once

#include <string>

#include "common/logging/logging.h"
#include "common/value.h"

namespace vdc {

using logging::LOG_NOTICE;
using logging::LOG_WARNING;

/// The default log file, also the default of the log-file option.
extern const std::string LOG_FILE;

/// Sets up standard error and the log file from a map of log_level,
/// log_level_stderr, log_file, log_level_file, max_log_size (megabytes) and
/// keep_rotated_logs. Standard error at NOTICE is set up first; a failure after
/// that (a bad level, a log directory that does not exist) is reported on
/// standard error and leaves the set-up as far as it got. Never fails.
void initLogger(const Value& settings);

}  // namespace vdc
