// Internal state of the logging library shared between its source files.
#pragma once

#include <optional>
#include <string>

namespace vdc::logging {

class Logger;

/// The formats logging_config was last given.
struct FormatMemory {
  std::optional<std::string> last_stderr_format;
  std::optional<std::string> last_file_format;
};
FormatMemory& formatMemory();

/// The set-up of a freshly loaded library on the root logger (called while the
/// registry is being made, so it must not look the registry up).
void applyLoadDefaults(Logger& root);
/// Forgets which warnings were shown and routes them through the library's hook again.
void resetWarnings();

}  // namespace vdc::logging
