// The log context: a map of named values per thread, shown in every line as the
// context string and usable to filter records.
//
//   {
//     vdc::logging::LogContext scope(vdc::Value::map({{"instance", "directory-connector"}}));
//     ...  // every record made in this thread shows "directory-connector"
//   }
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/logging/singleton.h"
#include "common/value.h"

namespace vdc::logging {

struct LogRecord;
class Logger;

/// Restores the context that was current before a set_context.
struct ContextToken {
  MapPtr previous;  // null: the shared default map
};

/// The current context map of the calling thread (the shared default map when none was set).
MapPtr context();
/// Makes a map (the map itself, no copy) the thread's current context. Anything
/// but a map changes nothing and gives no token.
std::optional<ContextToken> set_context(const Value& newContext);
/// Makes the context of the token current again.
void reset_context(const ContextToken& token);

/// A scope that sets the context on entry and restores the previous one on every way out.
class [[nodiscard]] LogContext {
 public:
  explicit LogContext(const Value& newContext) : token_(set_context(newContext)) {}
  ~LogContext() {
    if (token_) reset_context(*token_);
  }
  LogContext(const LogContext&) = delete;
  LogContext& operator=(const LogContext&) = delete;

 private:
  std::optional<ContextToken> token_;
};

/// The same scope as a function: `auto scope = log_context(map);`.
[[nodiscard]] inline LogContext log_context(const Value& newContext) { return LogContext(newContext); }

/// Guards writes into context maps and the reading of them while a line is
/// formatted, since the default map is shared by every thread without a context.
std::mutex& contextMutex();

/// A filter on a logger: decides whether a record goes on.
class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool filter(LogRecord& record) = 0;
  virtual std::string describe() const { return "<Filter>"; }
};

/// Attaches the current context to each record and passes it only when the
/// context matches the filter (key -> accepted values; empty: everything passes).
class ContextFilter : public Filter, public Singleton<ContextFilter> {
 public:
  static MapPtr get_context() { return context(); }

  /// Null empties the filter; a map replaces it (a value that is no list becomes a
  /// list of one); anything else is refused with a ValueFailure.
  void set_filter(const Value& filterDict = {});
  /// The filter as a map of lists (a copy).
  Value filter_dict() const;

  bool filter(LogRecord& record) override;
  std::string describe() const override;

 private:
  friend class Singleton<ContextFilter>;
  explicit ContextFilter(const Value& filterDict = {});

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<Value>>> filter_;
};

/// The library's context filter.
ContextFilter& context_filter();
/// Gives a logger the context filter unless it has it.
void add_context_filter_to_logger(Logger& logger);
/// The same for the root logger and every logger of the registry.
void add_context_filter_to_loggers();
/// add_context_filter_to_loggers, then context_filter().set_filter(filterDict).
void set_filter(const Value& filterDict = {});
/// "key=v1,v2;key2=v3" (a text) or a list of "key=values" entries; null empties the filter.
void set_filter_from_string(const Value& filterString = {});

}  // namespace vdc::logging
