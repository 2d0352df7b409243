// The calling side of the logging library: the root logger and its level
// methods. A call whose level no handler will show neither formats its message
// nor touches its arguments.
//
//   logger().debug("Found element: {:r}", element);
#pragma once

#include <fmt/format.h>

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/format.h"

namespace vdc::logging {

/// Framework levels: lower means more detail.
enum Level : int {
  SECRET = 10,
  TRACE = 20,
  DEBUG = 30,
  INFO = 40,
  NOTICE = 50,
  WARNING = 60,
  ERROR = 70,
  CRITICAL = 80,
  ESSENTIAL = 90,
  NONE = 100,
};

/// A format string checked at compile time, plus the place of the logging call.
template <typename... Args>
struct LogFormat {
  fmt::format_string<Args...> text;
  std::source_location location;

  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval LogFormat(const S& s, std::source_location loc = std::source_location::current())
      : text(s), location(loc) {}
};

class Logger {
 public:
  /// Whether a record at this framework level would reach any handler.
  bool isEnabledFor(int level) const;

  /// Emits a finished message. `withException` attaches the text of the
  /// failure being handled (the `exception` method).
  void emit(int level, std::string message, const std::source_location& location,
            bool withException = false);

  template <typename... Args>
  void log(int level, LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    if (isEnabledFor(level)) emit(level, fmt::format(f.text, std::forward<Args>(args)...), f.location);
  }

#define VDC_LOG_LEVEL_METHOD(name, level)                                                \
  template <typename... Args>                                                            \
  void name(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {                \
    if (isEnabledFor(level)) emit(level, fmt::format(f.text, std::forward<Args>(args)...), f.location); \
  }
  VDC_LOG_LEVEL_METHOD(secret, SECRET)
  VDC_LOG_LEVEL_METHOD(trace, TRACE)
  VDC_LOG_LEVEL_METHOD(debug, DEBUG)
  VDC_LOG_LEVEL_METHOD(info, INFO)
  VDC_LOG_LEVEL_METHOD(notice, NOTICE)
  VDC_LOG_LEVEL_METHOD(warning, WARNING)
  VDC_LOG_LEVEL_METHOD(error, ERROR)
  VDC_LOG_LEVEL_METHOD(critical, CRITICAL)
  VDC_LOG_LEVEL_METHOD(essential, ESSENTIAL)
#undef VDC_LOG_LEVEL_METHOD

  /// ERROR with the text of the failure currently being handled appended.
  template <typename... Args>
  void exception(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    if (isEnabledFor(ERROR))
      emit(ERROR, fmt::format(f.text, std::forward<Args>(args)...), f.location, true);
  }
};

/// The root logger.
Logger& logger();

}  // namespace vdc::logging

namespace vdc {
using logging::logger;
}
