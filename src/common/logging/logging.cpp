// Placeholder until the logging library lands: WARNING and above to stderr.
#include "common/logging/logging.h"

#include <cstdio>

namespace vdc::logging {

bool Logger::isEnabledFor(int level) const { return level >= WARNING; }

void Logger::emit(int level, std::string message, const std::source_location&, bool) {
  std::fprintf(stderr, "[%d] %s\n", (100 - level) / 10, message.c_str());
}

Logger& logger() {
  static Logger root;
  return root;
}

}  // namespace vdc::logging
