/*
 * Turns a logging call into a LogRecord and serves the record's values back by name. make() fills
 * in time, level, place and process at once, while the context, the time text and the colour
 * fields keep their defaults until a later stage sets them. field() reads what the record holds at
 * that moment, so its answer for those depends on what ran before. The traceback functions need no
 * record and share shortFunctionName() with make().
 */
#include "common/logging/record.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/logging/constants.h"

namespace vdc::logging {

namespace {

// Returns a view into path, so the argument must outlive the result; make() copies it into
// filename at once.
std::string_view baseName(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// getpid() is a system call on every record otherwise; a forked child learns its own.
long processId() {
  // The initializer runs once, so the fork handler is registered a single time. It puts 0 back in
  // the child, which sends the next call there to getpid().
  static std::atomic<long> cached = [] {
    ::pthread_atfork(nullptr, nullptr, [] { cached.store(0); });
    return 0L;
  }();
  long pid = cached.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<long>(::getpid());
    // Threads racing here store the same number, so relaxed order is enough.
    cached.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

}  // namespace

std::string shortFunctionName(std::string_view signature) {
  // clang writes "(anonymous namespace)" where gcc writes "{anonymous}": its
  // parenthesis must not be taken for the start of the parameter list.
  constexpr std::string_view anonymous = "(anonymous namespace)";
  // Without a parenthesis paren is npos, and the substr below keeps the whole signature.
  std::size_t paren = signature.find('(');
  while (paren != std::string_view::npos && signature.compare(paren, anonymous.size(), anonymous) == 0)
    paren = signature.find('(', paren + anonymous.size());
  std::string_view head = signature.substr(0, paren);
  // The space inside "(anonymous namespace)" may be the last one: "long vdc::(anonymous
  // namespace)::processId" is cut to "namespace)::processId", and the scope cut then leaves
  // "processId".
  if (auto space = head.rfind(' '); space != std::string_view::npos) head.remove_prefix(space + 1);
  if (auto scope = head.rfind("::"); scope != std::string_view::npos) head.remove_prefix(scope + 2);
  return std::string(head.empty() ? signature : head);
}

LogRecord LogRecord::make(std::string_view loggerName, int level, std::string message,
                          const std::source_location& location) {
  LogRecord r;
  r.created = std::chrono::system_clock::now();
  r.levelno = level;
  r.levelname = levelName(level);
  r.name = loggerName;
  r.message = std::move(message);
  r.pathname = location.file_name();
  r.filename = baseName(r.pathname);
  r.lineno = static_cast<int>(location.line());
  r.funcName = shortFunctionName(location.function_name());
  r.process = processId();
  r.vesklevel = recordVeskLevel(level);
  return r;
}

double LogRecord::createdSeconds() const {
  return std::chrono::duration<double>(created.time_since_epoch()).count();
}

double LogRecord::msecs() const {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(created.time_since_epoch()).count();
  // The remainder is negative for times before the epoch, so a full second is added and reduced
  // again: -1 us gives 999.999, and 1234567 us gives 234.567.
  return static_cast<double>(((us % 1000000) + 1000000) % 1000000) / 1000.0;
}

std::optional<LogRecord::Field> LogRecord::field(std::string_view f) const {
  if (f == "message") return message;
  if (f == "vesklevel") return std::int64_t{vesklevel};
  if (f == "asctime") return asctime;
  if (f == "msecs") return msecs();
  if (f == "contextstring") return contextstring;
  if (f == "filename") return filename;
  if (f == "lineno") return std::int64_t{lineno};
  if (f == "levelname") return levelname;
  if (f == "levelno") return std::int64_t{levelno};
  if (f == "name") return name;
  if (f == "pathname") return pathname;
  if (f == "funcName") return funcName;
  if (f == "module") {
    std::string_view base = filename;
    return std::string(base.substr(0, base.rfind('.')));
  }
  if (f == "created") return createdSeconds();
  if (f == "process") return std::int64_t{process};
  if (f == "context") return context ? Value(context).quotedText() : std::string("{}");
  if (f == "exc_text") return excText.value_or("None");
  // The fixed names are tried first, so an extra entry named like one of them is not reached.
  if (auto it = extra.find(f); it != extra.end()) return it->second;
  return std::nullopt;
}

std::string tracebackText(const std::exception& failure, const std::source_location& caughtAt) {
  return fmt::format("Traceback (most recent call last):\n  File \"{}\", line {}, in {}\n{}",
                     caughtAt.file_name(), caughtAt.line(), shortFunctionName(caughtAt.function_name()),
                     describeFailure(failure));
}

std::string currentTracebackText(const std::source_location& caughtAt) {
  auto current = std::current_exception();
  // rethrow_exception must not be given a null pointer, so this check has to come first.
  if (!current) return "NoneType: None";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& e) {
    return tracebackText(e, caughtAt);
  } catch (...) {
    return fmt::format("Traceback (most recent call last):\n  File \"{}\", line {}, in {}\nunknown failure",
                       caughtAt.file_name(), caughtAt.line(), shortFunctionName(caughtAt.function_name()));
  }
}

}  // namespace vdc::logging
