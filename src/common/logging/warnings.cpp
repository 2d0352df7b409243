// The program's non-fatal warnings: shown once per message, category and
// place, and routed into logging either by the library's hook or, once
// captured, as plain WARNING records.
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "common/logging/library.h"
#include "common/logging/logging.h"
#include "common/logging/record.h"
#include "common/text.h"

namespace vdc::logging {

namespace {

// State shared by the functions below; mutex guards the other three members. The key in shown is
// message, category, file and line, without the column, so equal warnings from one source line
// count as one.
struct WarningsState {
  std::mutex mutex;
  bool captured = false;
  int tracebackLevel = INFO;
  std::set<std::tuple<std::string, std::string, std::string, unsigned>> shown;
};

WarningsState& warningsState() {
  static WarningsState state;
  return state;
}

void logWithHook(const std::string& message, const std::source_location& where, int tracebackLevel) {
  // Both kinds of record carry this function as their place; the place of the warning itself
  // stands in the message text.
  const auto hook = std::source_location::current();
  Logger& root = logger();
  if (root.isEnabledFor(WARNING))
    root.emit(WARNING, fmt::format("Warning '{}' in file '{}', line {}", message, where.file_name(), where.line()), hook);
  // The two levels are tested separately, so the warning can be shown while its place is not.
  if (!root.isEnabledFor(tracebackLevel)) return;
  // The only frame known here is the place of the warning; each of its lines is a record.
  const std::string entry = fmt::format("  File \"{}\", line {}, in {}\n", where.file_name(), where.line(),
                                        shortFunctionName(where.function_name()));
  std::size_t start = 0;
  for (;;) {
    const auto end = entry.find('\n', start);
    // As entry ends in a newline, two records come out: the frame line, then an empty one.
    root.emit(tracebackLevel, entry.substr(start, end - start), hook);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

// Unlike init_warnings_capture(), this also forgets what was shown, so earlier warnings can appear
// again.
void resetWarnings() {
  WarningsState& s = warningsState();
  std::lock_guard lock(s.mutex);
  s.captured = false;
  s.tracebackLevel = INFO;
  s.shown.clear();
}

void init_warnings_capture(int traceback_log_level) {
  WarningsState& s = warningsState();
  std::lock_guard lock(s.mutex);
  s.captured = false;
  s.tracebackLevel = traceback_log_level;
}

void capture_warnings(bool capture) {
  WarningsState& s = warningsState();
  std::lock_guard lock(s.mutex);
  s.captured = capture;
}

void warn(const std::string& message, const std::string& category, std::source_location location) {
  if (text::startsWithIgnoringCase(message, "The distutils package is deprecated")) return;
  WarningsState& s = warningsState();
  bool captured;
  int tracebackLevel;
  {
    std::lock_guard lock(s.mutex);
    // The insertion is both the test and the mark, so of several threads giving the same warning
    // one goes on. It stays marked even if no handler shows it.
    if (!s.shown.emplace(message, category, location.file_name(), location.line()).second) return;
    // The settings are copied so that logging runs after the lock is released; a handler that
    // itself calls warn() would otherwise block on the mutex.
    captured = s.captured;
    tracebackLevel = s.tracebackLevel;
  }
  if (!captured) {
    logWithHook(message, location, tracebackLevel);
    return;
  }
  Logger& warnings = get_logger("py.warnings");
  if (warnings.isEnabledFor(WARNING))
    warnings.emit(WARNING, fmt::format("{}:{}: {}: {}", location.file_name(), location.line(), category, message),
                  location);
}

}  // namespace vdc::logging
