#include "directoryconnector/logger/logger.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/logging/handlers.h"

namespace vdc {

const std::string LOG_FILE = "/var/log/vesk/directory-connector.log";

namespace {

/// A whole number from the settings; a fraction or another kind fails.
std::int64_t wholeNumber(const Value& settings, std::string_view key) {
  const Value& v = settings[key];
  if (v.isInt() || v.isBool()) return v.asInt();
  if (v.isFloat()) {
    const double d = v.asFloat();
    if (std::floor(d) == d && std::abs(d) < 1e15) return static_cast<std::int64_t>(d);
    throw KeyFailure(v.repr());
  }
  throw TypeFailure(fmt::format("{} must be a number, not {}", key, v.repr()));
}

int veskLevel(std::int64_t level) {
  if (level < 0 || level > 9) throw KeyFailure(std::to_string(level));
  return logging::veskToLevel(static_cast<int>(level));
}

}  // namespace

void initLogger(const Value& settings) {
  using namespace vdc::logging;
  init_logging({.stderr_level = LOG_NOTICE, .stderr_format = std::string(DEFAULT_COLORED_FORMAT)});
  try {
    const std::int64_t levelFile = wholeNumber(settings, "log_level_file");
    const int overall = veskLevel(std::max({wholeNumber(settings, "log_level"),
                                            wholeNumber(settings, "log_level_stderr"), levelFile}));
    const Value& logFile = settings["log_file"];
    if (logFile.truthy()) {
      const Value& size = settings["max_log_size"];
      if (!size.isNumber()) throw TypeFailure(fmt::format("max_log_size must be a number, not {}", size.repr()));
      const auto maxBytes = static_cast<long long>(size.asFloat() * 1024 * 1024);
      auto handler = std::make_shared<RotatingFileHandler>(logFile.asString(), maxBytes,
                                                           wholeNumber(settings, "keep_rotated_logs"));
      handler->setFormatter(std::make_shared<ContextSecretFormatter>(std::make_shared<Formatter>(DEFAULT_FORMAT)));
      handler->setLevel(veskLevel(levelFile));
      logger().addHandler(handler);
    }
    capture_warnings(true);
    logging_config({.stderr_level = veskLevel(wholeNumber(settings, "log_level_stderr")),
                    .stderr_format = std::string(DEFAULT_COLORED_FORMAT)});
    logger().setLevel(overall);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    handle_log_exception(e);
  }
}

}  // namespace vdc
