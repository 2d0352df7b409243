// Loggers and their registry.
#include <algorithm>
#include <climits>

#include <fmt/format.h>

#include "common/logging/handlers.h"
#include "common/logging/library.h"
#include "common/logging/logging.h"

namespace vdc::logging {

namespace {

// Owns the loggers. Each sits behind its own pointer, so references handed out stay valid when the
// list grows. The mutex guards the entries and is not recursive.
struct Registry {
  std::mutex mutex;
  std::unique_ptr<Logger> root;
  // Named loggers in the order their names were first seen; null marks a
  // placeholder, a name that stands only as the parent of other loggers.
  std::vector<std::pair<std::string, std::unique_ptr<Logger>>> entries;

  Registry();
};

// Lets refreshThresholds reach the registry while its constructor is still running, when calling
// registry() would re-enter the initialisation of the static.
std::atomic<Registry*> activeRegistry{nullptr};

Registry& registry() {
  static Registry r;
  return r;
}

Registry::Registry() : root(std::make_unique<Logger>("root", WARNING)) {
  // Published before the defaults are applied, so handlers and levels set there already refresh
  // the root's threshold.
  activeRegistry.store(this);
  applyLoadDefaults(*root);
}

// Copies the list under the lock and returns it, so callers iterate without holding the mutex and
// the items stay alive even if removed meanwhile. A null list counts as empty.
template <typename T>
std::vector<std::shared_ptr<T>> snapshotOf(std::mutex& m, const std::shared_ptr<const std::vector<std::shared_ptr<T>>>& list) {
  std::lock_guard lock(m);
  return list ? *list : std::vector<std::shared_ptr<T>>{};
}

// Lists on a logger are replaced as a whole, so a record being handled keeps
// the list it started with. `change` returns false to leave the list as it is.
template <typename T, typename Change>
bool replaceList(std::mutex& m, std::shared_ptr<const std::vector<std::shared_ptr<T>>>& list, Change change) {
  std::lock_guard lock(m);
  auto copy = list ? *list : std::vector<std::shared_ptr<T>>{};
  if (!change(copy)) return false;
  list = std::make_shared<const std::vector<std::shared_ptr<T>>>(std::move(copy));
  return true;
}

template <typename T>
bool addTo(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item) {
  // Compares pointers, so the same object is added once while two equal but separate ones both
  // stay.
  if (std::find(list.begin(), list.end(), item) != list.end()) return false;
  list.push_back(std::move(item));
  return true;
}

}  // namespace

Logger::Logger(std::string name, int level) : name_(std::move(name)), level_(level) { refreshThreshold(); }

void Logger::setLevel(int level) {
  level_.store(level, std::memory_order_relaxed);
  refreshThresholds();
  // The call above reaches registered loggers, including those that inherit this level; this one
  // covers a logger that is not in the registry.
  refreshThreshold();
}

void Logger::setLevel(std::string_view levelName) { setLevel(levelFromName(levelName)); }

// The nearest level other than NOTSET wins: with "a.b" at NOTSET and "a" at INFO, "a.b" works at
// INFO. The propagate flag plays no part here.
int Logger::getEffectiveLevel() const {
  for (const Logger* l = this; l; l = l->parent())
    if (int lvl = l->level(); lvl != NOTSET) return lvl;
  return NOTSET;
}

void Logger::setPropagate(bool propagate) {
  propagate_.store(propagate, std::memory_order_relaxed);
  refreshThresholds();
}

void Logger::addHandler(std::shared_ptr<Handler> handler) {
  // A handler already present changes nothing, so the refresh is skipped.
  if (!replaceList(mutex_, handlers_, [&](auto& list) { return addTo(list, std::move(handler)); })) return;
  refreshThresholds();
  refreshThreshold();
}

void Logger::removeHandler(const Handler* handler) {
  replaceList(mutex_, handlers_, [&](auto& list) { return std::erase_if(list, [&](const auto& h) { return h.get() == handler; }) > 0; });
  refreshThresholds();
  refreshThreshold();
}

std::vector<std::shared_ptr<Handler>> Logger::handlers() const { return snapshotOf(mutex_, handlers_); }

void Logger::addFilter(std::shared_ptr<Filter> filter) {
  replaceList(mutex_, filters_, [&](auto& list) { return addTo(list, std::move(filter)); });
}

void Logger::removeFilter(const Filter* filter) {
  replaceList(mutex_, filters_, [&](auto& list) { return std::erase_if(list, [&](const auto& f) { return f.get() == filter; }) > 0; });
}

bool Logger::hasFilter(const Filter* filter) const {
  for (const auto& f : filters())
    if (f.get() == filter) return true;
  return false;
}

std::vector<std::shared_ptr<Filter>> Logger::filters() const { return snapshotOf(mutex_, filters_); }

std::string Logger::describe() const {
  // logger() goes through registry(), so this must not be called while the registry is being made.
  return fmt::format("<{} {} ({})>", this == &logger() ? "RootLogger" : "VESKLogger", name_,
                     levelName(getEffectiveLevel()));
}

// Caches the lowest level at which a record can have an effect. A logger at DEBUG with handlers at
// INFO and ERROR gets INFO. The walk must match the one in handle(), or records could be judged by
// handlers they never reach.
void Logger::refreshThreshold() {
  int lowestHandler = INT_MAX;
  bool anyHandler = false;
  for (const Logger* l = this; l; l = l->parent()) {
    for (const auto& h : l->handlers()) {
      anyHandler = true;
      lowestHandler = std::min(lowestHandler, h->level());
    }
    if (!l->propagate()) break;
  }
  // Without any handler the last-resort output shows WARNING and above.
  if (!anyHandler) lowestHandler = WARNING;
  threshold_.store(std::max(getEffectiveLevel(), lowestHandler), std::memory_order_relaxed);
}

void refreshThresholds() {
  Registry* r = activeRegistry.load();
  if (!r) return;
  // Callers must not hold the registry mutex. Logger mutexes are taken inside it, by handlers(),
  // so no code may take the two in the opposite order.
  std::lock_guard lock(r->mutex);
  r->root->refreshThreshold();
  for (auto& [name, l] : r->entries)
    if (l) l->refreshThreshold();
}

void Logger::emit(int level, std::string message, const std::source_location& location, bool withException) {
  LogRecord record = LogRecord::make(name_, level, std::move(message), location);
  if (withException) record.excText = currentTracebackText(location);
  handle(record);
}

void Logger::handle(LogRecord& record) {
  // Only the filters of the logger that received the record are asked, not those of its ancestors;
  // the first refusal drops it.
  for (const auto& f : filters())
    if (!f->filter(record)) return;
  bool anyHandler = false;
  for (const Logger* l = this; l; l = l->parent()) {
    for (const auto& h : l->handlers()) {
      anyHandler = true;
      // On the way up only the handlers' levels count; an ancestor's own level does not hold the
      // record back.
      if (record.levelno >= h->level()) h->handle(record);
    }
    if (!l->propagate()) break;
  }
  if (!anyHandler && record.levelno >= WARNING) {
    // No formatter is involved on this last resort, so the message is masked here.
    std::string text = secret_filter().mask(record.message) + "\n";
    std::fputs(text.c_str(), stderr);
  }
}

Logger& logger() { return *registry().root; }

Logger& get_logger(std::string_view name) {
  Registry& r = registry();
  // The root logger is also found by its own name.
  if (name.empty() || name == r.root->name()) {
    add_context_filter_to_logger(*r.root);
    return *r.root;
  }
  Logger* made = nullptr;
  {
    std::lock_guard lock(r.mutex);
    auto entry = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.first == name; });
    if (entry != r.entries.end() && entry->second) {
      made = entry->second.get();
    } else {
      auto fresh = std::make_unique<Logger>(std::string(name));
      // The pointer is taken before ownership moves into the registry.
      made = fresh.get();
      // A placeholder is filled in place, which keeps the order in which names were first seen.
      if (entry != r.entries.end()) entry->second = std::move(fresh);
      else r.entries.emplace_back(std::string(name), std::move(fresh));
      // The parent is the nearest existing ancestor; missing ones become placeholders.
      Logger* parent = r.root.get();
      // For "a.b.c" with a logger "a", the first round adds a placeholder "a.b" and the second
      // finds "a" and stops. If no ancestor exists, the root remains the parent.
      for (auto dot = name.rfind('.'); dot != std::string_view::npos; dot = name.rfind('.', dot - 1)) {
        const std::string_view prefix = name.substr(0, dot);
        auto p = std::find_if(r.entries.begin(), r.entries.end(), [&](const auto& e) { return e.first == prefix; });
        if (p == r.entries.end()) {
          // Growing the list can invalidate iterators, so `entry` must not be used from here on.
          r.entries.emplace_back(std::string(prefix), nullptr);
        } else if (p->second) {
          parent = p->second.get();
          break;
        }
        // With a dot at position 0, dot - 1 would wrap round and the search would start again from
        // the end.
        if (dot == 0) break;
      }
      made->parent_.store(parent, std::memory_order_release);
      // Loggers below the new one that hung on a logger above it move under it.
      const std::string below = std::string(name) + ".";
      for (auto& [other, l] : r.entries) {
        if (!l || l.get() == made || !other.starts_with(below)) continue;
        Logger* oldParent = l->parent();
        // When "a" is made after "a.b" and "a.b.c", "a.b" moves from the root to "a", while
        // "a.b.c" stays under "a.b", whose name already begins with "a.".
        if (oldParent == r.root.get() || !oldParent->name().starts_with(below)) l->parent_.store(made);
      }
    }
  }
  add_context_filter_to_logger(*made);
  // Needed because a new parent can change inherited levels and handlers. It takes the registry
  // mutex itself, so it has to wait until the block above has released it.
  refreshThresholds();
  return *made;
}

// The root comes first, then the others in the order their names were first seen; placeholders are
// left out.
std::vector<Logger*> get_all_loggers() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<Logger*> all{r.root.get()};
  for (auto& [name, l] : r.entries)
    if (l) all.push_back(l.get());
  return all;
}

}  // namespace vdc::logging
