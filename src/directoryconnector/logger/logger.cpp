#include "directoryconnector/logger/logger.h"

#include <cmath>
#include <limits>
#include <memory>

#include "common/failures.h"
#include "common/logging/handlers.h"
#include "directoryconnector/settings/checks.h"

namespace vdc {

const std::string LOG_FILE = "/var/log/vesk/directory-connector.log";

namespace {

/// A whole number from the settings; a fraction or another kind fails.
std::int64_t wholeNumber(const Value& v, std::string_view key) {
  if (v.isInt() || v.isBool()) return v.asInt();
  if (v.isFloat()) {
    const double d = v.asFloat();
    if (std::floor(d) == d && std::abs(d) < 1e15) return static_cast<std::int64_t>(d);
    throw KeyFailure(v.quotedText());
  }
  vdc::settings::failKind(key, "a number", v);
}

/// A level setting as a number; only its kind is checked here.
const Value& levelSetting(const Value& level, std::string_view key) {
  return vdc::settings::requireNumber(level, key);
}

/// The framework level of a vesk level: 0 to 9, a whole number (4.0 counts as 4).
int veskLevel(const Value& level) {
  const double d = level.asFloat();
  if (!(d >= 0 && d <= 9) || std::floor(d) != d) throw KeyFailure(level.quotedText());
  return logging::veskToLevel(static_cast<int>(d));
}

/// Megabytes to whole bytes, the fraction dropped; a size past the largest
/// number of bytes is as good as no limit.
long long sizeInBytes(const Value& size) {
  vdc::settings::requireNumber(size, "max_log_size");
  const double bytes = size.asFloat() * 1024 * 1024;
  if (std::isnan(bytes)) throw ValueFailure("cannot convert float NaN to integer");
  if (std::isinf(bytes)) throw ValueFailure("cannot convert float infinity to integer");
  if (bytes >= 9.2e18) return std::numeric_limits<long long>::max();
  if (bytes <= -9.2e18) return std::numeric_limits<long long>::min();
  return static_cast<long long>(bytes);
}

}  // namespace

void initLogger(const settings::LogSettings& settings) {
  using namespace vdc::logging;
  init_logging({.stderr_level = LOG_NOTICE, .stderr_format = std::string(DEFAULT_COLORED_FORMAT)});
  try {
    // The largest of the three, compared as numbers; only it must be a vesk level.
    const Value* largest = &levelSetting(settings.logLevel, "log_level");
    for (const auto& [level, key] : {std::pair{&settings.logLevelStderr, "log_level_stderr"},
                                     std::pair{&settings.logLevelFile, "log_level_file"}}) {
      levelSetting(*level, key);
      if (level->asFloat() > largest->asFloat()) largest = level;
    }
    const int overall = veskLevel(*largest);
    if (settings.logFile.truthy()) {
      const long long maxBytes = sizeInBytes(settings.maxLogSize);
      // keep_rotated_logs 0 with a size limit empties the file at the limit:
      // the limit holds although no copy is kept.
      auto handler = std::make_shared<RotatingFileHandler>(
          settings.logFile.asString(), maxBytes, wholeNumber(settings.keepRotatedLogs, "keep_rotated_logs"), true);
      handler->setFormatter(std::make_shared<ContextSecretFormatter>(std::make_shared<Formatter>(DEFAULT_FORMAT)));
      handler->setLevel(veskLevel(settings.logLevelFile));
      logger().addHandler(handler);
    }
    capture_warnings(true);
    logging_config({.stderr_level = veskLevel(settings.logLevelStderr),
                    .stderr_format = std::string(DEFAULT_COLORED_FORMAT)});
    logger().setLevel(overall);
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    handle_log_exception(e);
  }
}

}  // namespace vdc
