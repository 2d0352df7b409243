// The connector's logging set-up from the run's settings.
#pragma once

#include <string>

#include "common/value.h"

namespace vdc {

extern const std::string LOG_FILE;

/// Sets up standard error and the log file from a map of log_level,
/// log_level_stderr, log_file, log_level_file, max_log_size, keep_rotated_logs.
void initLogger(const Value& settings);

}  // namespace vdc
