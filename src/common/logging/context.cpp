/*
 * Keeps a current context map for each thread and filters log records by its values. Threads
 * without a map of their own share one default map. ContextFilter attaches the current map to a
 * record that has none and then compares it with the accepted values. Filter texts are parsed into
 * a map, which set_filter installs after giving the loggers the filter. Where both locks are
 * needed, contextMutex is taken before the filter's own mutex.
 */
#include "common/logging/context.h"

#include <fmt/format.h>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/logging/record.h"
#include "common/text.h"

namespace vdc::logging {

namespace {

MapPtr& defaultContext() {
  static MapPtr shared = std::make_shared<Map>();
  return shared;
}

thread_local MapPtr currentContext;  // null: the default map

}  // namespace

std::mutex& contextMutex() {
  static std::mutex mutex;
  return mutex;
}

MapPtr context() { return currentContext ? currentContext : defaultContext(); }

// The token keeps the previous pointer, null included, so resetting can return to the default map.
// The pointer is per thread, so a token belongs to the thread that made it, and nested tokens must
// be reset in reverse order.
std::optional<ContextToken> set_context(const Value& newContext) {
  if (!newContext.isMap()) return std::nullopt;
  ContextToken token{currentContext};
  currentContext = newContext.mapPtr();
  return token;
}

void reset_context(const ContextToken& token) { currentContext = token.previous; }

ContextFilter::ContextFilter(const Value& filterDict) { set_filter(filterDict); }

void ContextFilter::set_filter(const Value& filterDict) {
  // The new filter is built before the lock is taken, so a refused argument leaves the old filter
  // in force and other threads wait just for the move.
  std::vector<std::pair<std::string, std::vector<Value>>> replacement;
  if (filterDict.isMap()) {
    for (const auto& [key, accepted] : filterDict.asMap()) {
      if (accepted.isList()) replacement.emplace_back(key, accepted.asList());
      else replacement.emplace_back(key, std::vector<Value>{accepted});
    }
  } else if (!filterDict.isNull()) {
    throw ValueFailure("filter_dict must be a dictionary");
  }
  std::lock_guard lock(mutex_);
  filter_ = std::move(replacement);
}

Value ContextFilter::filter_dict() const {
  Value result = Value::newMap();
  std::lock_guard lock(mutex_);
  for (const auto& [key, accepted] : filter_) {
    Value values = Value::newList();
    for (const Value& v : accepted) values.mutableList().push_back(v);
    result.mutableMap().set(key, values);
  }
  return result;
}

bool ContextFilter::filter(LogRecord& record) {
  std::lock_guard contextLock(contextMutex());
  if (!record.context || record.context->empty()) {
    record.context = context();
    // This writes into the live map, not a copy, hence the lock on contextMutex. It lets a filter
    // on "logger" match the record's logger name.
    record.context->set("logger", record.name);
  }
  std::lock_guard lock(mutex_);
  // Every key must match, each by one of its accepted values: {"instance": ["a", "b"]} passes "b"
  // and stops "c". A missing, null or empty context value stops the record, even if an empty text
  // is among the accepted values.
  for (const auto& [key, accepted] : filter_) {
    const Value* value = record.context->find(key);
    if (!value || value->isNull() || (value->isString() && value->asString().empty())) return false;
    bool found = false;
    for (const Value& candidate : accepted) {
      if (candidate == *value) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

std::string ContextFilter::describe() const { return fmt::format("<ContextFilter {}>", filter_dict().quotedText()); }

ContextFilter& context_filter() { return *ContextFilter::instance(); }

void add_context_filter_to_logger(Logger& logger) {
  auto filter = ContextFilter::instance();
  if (!logger.hasFilter(filter.get())) logger.addFilter(filter);
}

void add_context_filter_to_loggers() {
  for (Logger* l : get_all_loggers()) add_context_filter_to_logger(*l);
}

void set_filter(const Value& filterDict) {
  add_context_filter_to_loggers();
  context_filter().set_filter(filterDict);
}

// "a=1, 2;b=3" becomes {"a": ["1", "2"], "b": ["3"]}. Entries without exactly one "=" are skipped,
// and if none is left the filter is empty and lets everything pass. Items of a list are not split
// at ";".
void set_filter_from_string(const Value& filterString) {
  if (filterString.isNull()) {
    set_filter();
    return;
  }
  std::vector<std::string> entries;
  if (filterString.isString()) {
    entries = text::split(filterString.asString(), ';');
  } else if (filterString.isList()) {
    for (const Value& item : filterString.asList()) {
      if (!item.isString()) throw TypeFailure("each filter entry must be a text");
      entries.push_back(item.asString());
    }
  } else {
    throw ValueFailure("filter_string must be either string or list");
  }
  Value filterDict = Value::newMap();
  for (const std::string& entry : entries) {
    auto pieces = text::split(entry, '=');
    if (pieces.size() != 2) continue;
    Value values = Value::newList();
    for (const std::string& v : text::split(pieces[1], ',')) values.mutableList().emplace_back(text::stripAscii(v));
    filterDict.mutableMap().set(text::stripAscii(pieces[0]), values);
  }
  set_filter(filterDict);
}

}  // namespace vdc::logging
