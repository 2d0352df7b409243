// The logging library: the root logger with its level methods, named loggers,
// and the configuration of handlers. A call whose level no handler will show
// neither formats its message nor touches its arguments.
//
//   logger().debug("Found element: {:r}", element);
//   logging_config({.stderr_level = LOG_NOTICE, .log_file = "/tmp/x.log"});
#pragma once

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/format.h"
#include "common/logging/constants.h"
#include "common/logging/context.h"
#include "common/logging/secrets.h"

namespace vdc::logging {

class Handler;
class RichConsole;
enum class HandlerKind;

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
  explicit Logger(std::string name, int level = NOTSET);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level);
  /// One of the ten level names; any other name is refused with a ValueFailure.
  void setLevel(std::string_view levelName);
  void setLevel(const char* levelName) { setLevel(std::string_view(levelName)); }
  /// The own level, or while that is NOTSET the level of the nearest ancestor with one.
  int getEffectiveLevel() const;
  Logger* parent() const { return parent_.load(std::memory_order_acquire); }
  bool propagate() const { return propagate_.load(std::memory_order_relaxed); }
  void setPropagate(bool propagate);

  void addHandler(std::shared_ptr<Handler> handler);
  void removeHandler(const Handler* handler);
  std::vector<std::shared_ptr<Handler>> handlers() const;
  void addFilter(std::shared_ptr<Filter> filter);
  void removeFilter(const Filter* filter);
  bool hasFilter(const Filter* filter) const;
  std::vector<std::shared_ptr<Filter>> filters() const;
  /// "<VESKLogger name (LEVEL)>".
  std::string describe() const;

  /// Whether a record at this framework level would be made and reach a handler:
  /// one relaxed load, kept up to date when levels or handlers change.
  bool isEnabledFor(int level) const { return level >= threshold_.load(std::memory_order_relaxed); }

  /// Makes a record of a finished message and hands it on. `withException`
  /// attaches the traceback text of the failure being handled.
  void emit(int level, std::string message, const std::source_location& location,
            bool withException = false);
  /// Runs the filters, then the handlers of this logger and its ancestors.
  void handle(LogRecord& record);

  // The arguments of a message carry what the directory and the server sent:
  // each is written with its control characters escaped (formatEscaped), so
  // that none can forge a line or steer a terminal.
  template <typename... Args>
  void log(int level, LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    if (isEnabledFor(level)) emit(level, vdc::detail::escapedMessage(f.text, args...), f.location);
  }

#define VDC_LOG_LEVEL_METHOD(name, level)                                                               \
  template <typename... Args>                                                                           \
  void name(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {                               \
    if (isEnabledFor(level)) emit(level, vdc::detail::escapedMessage(f.text, args...), f.location);     \
  }
  VDC_LOG_LEVEL_METHOD(secret, SECRET)
  VDC_LOG_LEVEL_METHOD(confidential, SECRET)
  VDC_LOG_LEVEL_METHOD(trace, TRACE)
  VDC_LOG_LEVEL_METHOD(debug2, TRACE)
  VDC_LOG_LEVEL_METHOD(debug, DEBUG)
  VDC_LOG_LEVEL_METHOD(info, INFO)
  VDC_LOG_LEVEL_METHOD(notice, NOTICE)
  VDC_LOG_LEVEL_METHOD(warning, WARNING)
  VDC_LOG_LEVEL_METHOD(error, ERROR)
  VDC_LOG_LEVEL_METHOD(critical, CRITICAL)
  VDC_LOG_LEVEL_METHOD(essential, ESSENTIAL)
  VDC_LOG_LEVEL_METHOD(comment, ESSENTIAL)
  VDC_LOG_LEVEL_METHOD(devel, ESSENTIAL)
#undef VDC_LOG_LEVEL_METHOD

  /// ERROR with the traceback text of the failure currently being handled.
  template <typename... Args>
  void exception(LogFormat<std::type_identity_t<Args>...> f, Args&&... args) {
    if (isEnabledFor(ERROR))
      emit(ERROR, vdc::detail::escapedMessage(f.text, args...), f.location, true);
  }

 private:
  friend void refreshThresholds();
  friend Logger& get_logger(std::string_view name);
  void refreshThreshold();

  std::string name_;
  std::atomic<int> level_;
  std::atomic<int> threshold_{NOTSET};
  std::atomic<Logger*> parent_{nullptr};
  std::atomic<bool> propagate_{true};
  mutable std::mutex mutex_;  // guards the two lists, which are replaced as a whole
  std::shared_ptr<const std::vector<std::shared_ptr<Handler>>> handlers_;
  std::shared_ptr<const std::vector<std::shared_ptr<Filter>>> filters_;
};

/// The root logger.
Logger& logger();
/// The logger of that name, made on first request (dotted names form a tree
/// under the root); an empty name or "root" gives the root. Every logger obtained here
/// carries the context filter.
Logger& get_logger(std::string_view name = {});
/// The root logger, then every logger of the registry in the order they were made.
std::vector<Logger*> get_all_loggers();
/// Recomputes what isEnabledFor answers on every logger; called on every change
/// of a level or of a handler list.
void refreshThresholds();

// ---- Configuration ---------------------------------------------------------

/// Where the standard-error handler writes: a stream, an std::ostream, or a rich-text console.
using StderrTarget = std::variant<std::FILE*, std::ostream*, RichConsole*>;

struct LoggingConfig {
  /// A vesk level (0..9) or a framework level (10 and above).
  std::optional<int> stderr_level{};
  std::optional<std::string> stderr_format{};
  std::optional<std::string> log_file{};
  std::optional<int> file_level{};
  std::optional<std::string> file_format{};
  long long file_rotate_max_bytes = 0;
  long long file_rotate_backup_count = 0;
  bool remove_handlers = false;
  /// Default: the process's standard error.
  std::optional<StderrTarget> stderr_file{};
  /// Regular expression (matched at the start of a logger's name) -> level; applied in order.
  std::vector<std::pair<std::string, std::optional<int>>> logger_levels{};
};

/// Sets up the standard-error and file handlers, the root level and the formatters.
void logging_config(const LoggingConfig& config = {});

struct InitLogging {
  std::optional<int> stderr_level{};
  std::optional<std::string> stderr_format{};
  std::optional<std::string> log_file{};
  std::optional<int> file_level{};
  std::optional<std::string> file_format{};
};
/// logging_config with these five and remove_handlers.
void init_logging(const InitLogging& config = {});

struct FormatOptions {
  std::string file_format = std::string(DEFAULT_FORMAT);
  std::string stderr_format = std::string(DEFAULT_COLORED_FORMAT);
  std::string datefmt = std::string(DATETIME_FORMAT);
  std::map<std::string, std::string, std::less<>> log_colors{};  // empty: LOG_COLORS
};
/// Gives every stream, file, rotating file and rich console handler a new masking formatter.
void set_format(const FormatOptions& options = {});

/// Every handler that is no null handler, logger by logger, optionally only of
/// the given exact kinds and with the given name.
std::vector<std::shared_ptr<Handler>> get_all_handlers(const std::vector<HandlerKind>& kinds = {},
                                                        const std::optional<std::string>& name = {});
/// Removes the handlers of that exact kind and name from every logger; given
/// neither, every handler, null handlers included.
void remove_all_handlers(std::optional<HandlerKind> kind = {}, const std::optional<std::string>& name = {});
/// A listing of loggers, filters, handlers and formatters on standard error.
void print_logger_info();

struct LogExceptionOptions {
  const LogRecord* record = nullptr;
  bool to_stderr = true;
  /// Append to log_exception_<pid>.txt in the temporary directory.
  bool temp_file = false;
  /// Log the text on the root logger at ERROR.
  bool log = false;
};
/// Reports a failure that arose inside logging; never fails itself.
void handle_log_exception(const std::exception& failure, const LogExceptionOptions& options = {},
                          std::source_location caughtAt = std::source_location::current()) noexcept;

/// The state the library has when loaded: one standard-error handler at WARNING
/// in the plain layout, root at WARNING, no format remembered, warnings through
/// the library's hook. Loggers made so far stay, without handlers.
void reset_to_load_defaults();

// ---- Warnings --------------------------------------------------------------

/// Reports a non-fatal warning of the program. Shown once per message, category
/// and place; how it is shown depends on init_warnings_capture / capture_warnings.
void warn(const std::string& message, const std::string& category = "UserWarning",
          std::source_location location = std::source_location::current());
/// Warnings are logged by the library's hook: the warning at WARNING, its place at traceback_log_level.
void init_warnings_capture(int traceback_log_level = INFO);
/// true: each warning becomes one WARNING record on the logger "py.warnings";
/// false: back to the display in place before.
void capture_warnings(bool capture);

}  // namespace vdc::logging

namespace vdc {
using logging::logger;
}
