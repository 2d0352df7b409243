// One log record: what a logging call hands to filters, handlers and formatters.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <variant>

#include "common/value.h"

namespace vdc::logging {

struct LogRecord {
  std::chrono::system_clock::time_point created;
  int levelno = 0;
  std::string levelname;
  std::string name;  // the logger's name ("root" for the root logger)
  std::string message;
  std::string pathname;
  std::string filename;  // base name of pathname
  int lineno = 0;
  std::string funcName;
  std::optional<std::string> excText;  // traceback text of a failure being logged
  long process = 0;

  // Fields of the library, present on every record.
  int vesklevel = 0;
  MapPtr context;  // null until the context filter attaches the current context
  std::string contextstring;

  // Filled while formatting: the time text and the colour fields.
  std::string asctime;
  std::map<std::string, std::string, std::less<>> extra;

  /// A record made now at `level` for a logging call at `location`.
  static LogRecord make(std::string_view loggerName, int level, std::string message,
                        const std::source_location& location);

  using Field = std::variant<std::int64_t, double, std::string>;
  /// A named field for the %(name)s record formats; nullopt when the record has none.
  std::optional<Field> field(std::string_view fieldName) const;

  /// Milliseconds of the creation time (fraction of the second, with microseconds).
  double msecs() const;
  /// Creation time in seconds since the epoch.
  double createdSeconds() const;
};

/// "Traceback (most recent call last):" with the frame that caught the failure, then "Kind: message".
std::string tracebackText(const std::exception& failure, const std::source_location& caughtAt);
/// The same for the failure currently being handled ("NoneType: None" outside any handler).
std::string currentTracebackText(const std::source_location& caughtAt);
/// Function name without return type, scope and parameters ("initLogger").
std::string shortFunctionName(std::string_view signature);

}  // namespace vdc::logging
