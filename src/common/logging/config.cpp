// Configuration of handlers: logging_config and its helpers, the load-time
// set-up, the report of failures inside logging.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "common/files.h"
#include "common/logging/handlers.h"
#include "common/logging/library.h"
#include "common/logging/logging.h"

namespace vdc::logging {

namespace {

// The names let a later logging_config call without remove_handlers find and replace just the
// handlers that applyLoadDefaults or an earlier call put in place.
constexpr std::string_view STDERR_HANDLER_NAME = "vesk_stderr_handler";
constexpr std::string_view FILE_HANDLER_NAME = "vesk_file_handler";

// Values below 10 are looked up on the vesk scale, so 4 becomes 60 (WARNING) and 0 becomes 100
// (NONE), while 10 and above pass unchanged. A negative value is in no table and ends in the
// KeyFailure of veskToLevel.
int toFrameworkLevel(int level) { return level < 10 ? veskToLevel(level) : level; }

// A given format is stored and returned even when it is empty. An empty memory counts as none, so
// the next call without a format falls back to DEFAULT_FORMAT.
std::string rememberedOr(const std::optional<std::string>& given, std::optional<std::string>& memory) {
  if (given) {
    memory = given;
    return *given;
  }
  return memory && !memory->empty() ? *memory : std::string(DEFAULT_FORMAT);
}

// The handler's level is read once, while the formatter is built, so it must be set before. A
// handler moved to or from SECRET later keeps its masking until it gets a new formatter.
std::shared_ptr<Formatter> maskingFormatter(HandlerKind kind, const Handler& handler, const std::string& format,
                                            const FormatOptions& options) {
  std::shared_ptr<Formatter> plain;
  if (kind != HandlerKind::RichConsole && format.find("(log_color)") != std::string::npos)
    plain = std::make_shared<ColoredFormatter>(format, options.datefmt, options.log_colors);
  else
    plain = std::make_shared<Formatter>(format, options.datefmt);
  auto wrapper = std::make_shared<ContextSecretFormatter>(plain);
  // A handler meant to show secrets gets them in the clear.
  if (handler.level() == SECRET) wrapper->disable_filter();
  return wrapper;
}

// The piece must not be empty: an empty one would be found at the same place again and the loop
// would not end.
void eraseAll(std::string& text, std::string_view piece) {
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) text.erase(at, piece.size());
}

// Output streams and rich consoles count as no terminal, and so does a null FILE pointer, which is
// tested before fileno would read it.
bool isTerminal(const StderrTarget& target) {
  if (const auto* f = std::get_if<std::FILE*>(&target)) return *f && ::isatty(::fileno(*f)) == 1;
  return false;
}

Value recordAsMap(const LogRecord& r) {
  return Value::map({
      {"name", r.name},
      {"msg", r.message},
      {"levelname", r.levelname},
      {"levelno", r.levelno},
      {"pathname", r.pathname},
      {"filename", r.filename},
      {"lineno", r.lineno},
      {"funcName", r.funcName},
      {"created", r.createdSeconds()},
      {"msecs", r.msecs()},
      {"process", r.process},
      {"exc_text", r.excText ? Value(*r.excText) : Value()},
      {"vesklevel", r.vesklevel},
      {"context", r.context ? Value(r.context) : Value::newMap()},
      {"contextstring", r.contextstring},
  });
}

// Appends to a file in the shared temporary directory without following a
// planted link, without blocking on a planted pipe, and only to our own file.
void appendPrivately(const std::filesystem::path& path, const std::string& text) {
  const files::FileDescriptor file = files::openNoFollow(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK, 0600);
  if (!file.valid()) return;
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
}

}  // namespace

FormatMemory& formatMemory() {
  static FormatMemory memory;
  return memory;
}

// Adds its handler without removing earlier ones, which is why reset_to_load_defaults clears the
// handlers before it calls this.
void applyLoadDefaults(Logger& root) {
  // The single instances exist from loading on, so a later construction with
  // other arguments gets these (the secret store with its minimum length of 6).
  ObservableHandler::instance();
  SecretFilter::instance(6);
  root.addFilter(ContextFilter::instance());
  auto handler = std::make_shared<StreamHandler>(stderr);
  handler->setName(std::string(STDERR_HANDLER_NAME));
  // The level comes before the formatter, because maskingFormatter decides from it whether secrets
  // are masked.
  handler->setLevel(WARNING);
  handler->setFormatter(maskingFormatter(HandlerKind::Stream, *handler, std::string(DEFAULT_FORMAT), FormatOptions{}));
  root.addHandler(handler);
  root.setLevel(WARNING);
  resetWarnings();
}

// The filters are single instances that outlive a reset, so their state is put back by hand:
// instance(6) does not change the minimum length of a secret filter that already exists.
void reset_to_load_defaults() {
  remove_all_handlers();
  formatMemory() = FormatMemory{};
  context_filter().set_filter();
  secret_filter().clear_secrets();
  secret_filter().set_min_length(6);
  applyLoadDefaults(logger());
}

// The order matters: handlers are replaced first, then get their levels, then the root level is
// derived from those levels, and formatters come last because they depend on the handler level.
// For example, stderr_level 4 and file_level 7 give handler levels 60 and 30, and a root level of
// 30 if no other handler is lower.
void logging_config(const LoggingConfig& c) {
  add_context_filter_to_loggers();

  FormatMemory& memory = formatMemory();
  std::string stderrFormat = rememberedOr(c.stderr_format, memory.last_stderr_format);
  const std::string fileFormat = rememberedOr(c.file_format, memory.last_file_format);

  // Levels below 10 are vesk levels; an unknown one fails here, after the format memory.
  const int stderrLevel = c.stderr_level ? toFrameworkLevel(*c.stderr_level) : NOTSET;
  // Both levels are converted before a handler is touched, so an unknown level leaves the existing
  // handlers in place.
  const int fileLevel = c.file_level ? toFrameworkLevel(*c.file_level) : NOTSET;

  if (c.log_file && !c.log_file->empty()) {
    // With remove_handlers, file handlers of both kinds go from the loggers whatever their name.
    // Without it just the handler with the library's own name goes, so repeated calls do not pile
    // up handlers writing the same lines.
    if (c.remove_handlers) {
      remove_all_handlers(HandlerKind::File);
      remove_all_handlers(HandlerKind::RotatingFile);
    } else {
      remove_all_handlers(std::nullopt, std::string(FILE_HANDLER_NAME));
    }
    std::shared_ptr<Handler> handler;
    if (c.file_rotate_max_bytes > 0)
      handler = std::make_shared<RotatingFileHandler>(*c.log_file, c.file_rotate_max_bytes, c.file_rotate_backup_count);
    else
      handler = std::make_shared<FileHandler>(*c.log_file);
    handler->setName(std::string(FILE_HANDLER_NAME));
    logger().addHandler(handler);
  }

  // The level goes to the file handlers of all loggers, not just to one created above, so
  // file_level also works in a call without log_file.
  if (c.file_level)
    for (const auto& h : get_all_handlers({HandlerKind::File, HandlerKind::RotatingFile})) h->setLevel(fileLevel);

  const StderrTarget target = c.stderr_file.value_or(StderrTarget(stderr));
  // The stderr handler is rebuilt only when a level is given; stderr_file alone creates none,
  // though it still decides below whether colours are kept.
  if (c.stderr_level) {
    if (c.remove_handlers) remove_all_handlers(HandlerKind::Stream);
    else remove_all_handlers(std::nullopt, std::string(STDERR_HANDLER_NAME));
    std::shared_ptr<Handler> handler;
    if (auto* const* console = std::get_if<RichConsole*>(&target)) handler = std::make_shared<RichConsoleHandler>(**console);
    else if (auto* const* stream = std::get_if<std::ostream*>(&target)) handler = std::make_shared<StreamHandler>(**stream);
    else handler = std::make_shared<StreamHandler>(std::get<std::FILE*>(target));
    handler->setName(std::string(STDERR_HANDLER_NAME));
    logger().addHandler(handler);
    for (const auto& h : get_all_handlers({HandlerKind::Stream, HandlerKind::RichConsole})) h->setLevel(stderrLevel);
  }

  // The root takes the lowest handler level, so that it does not hold back a record some handler
  // wants. Handlers at NOTSET are skipped, since their 0 would win the minimum; if no handler has
  // a level, the root stays at NONE.
  int rootLevel = NONE;
  for (const auto& h : get_all_handlers())
    if (h->level() != NOTSET) rootLevel = std::min(rootLevel, h->level());
  logger().setLevel(rootLevel);

  if (!c.logger_levels.empty()) {
    std::vector<Logger*> named = get_all_loggers();
    named.erase(named.begin());  // the root logger is not among them
    // Expressions apply in order, so where two match the same logger the later level wins. An
    // expression without a level is still compiled, so a malformed one is refused either way,
    // after the handlers and the root level have been set.
    for (const auto& [expression, level] : c.logger_levels) {
      std::regex pattern;
      try {
        pattern = std::regex(expression);
      } catch (const std::regex_error& e) {
        throw ValueFailure(fmt::format("invalid regular expression {}: {}", quoteText(expression), e.what()));
      }
      if (!level) continue;
      const int frameworkLevel = toFrameworkLevel(*level);
      // The match must begin at the first character of the name but may end before its last: "abc"
      // matches "abc.def" but not "x.abc".
      for (Logger* l : named)
        if (std::regex_search(l->name(), pattern, std::regex_constants::match_continuous)) l->setLevel(frameworkLevel);
    }
  }

  // Only the local copy loses its colour fields; the remembered format keeps them, so a later call
  // that writes to a terminal shows colours again. Without "(log_color)" in the text,
  // maskingFormatter picks the plain Formatter.
  if (!stderrFormat.empty() && stderrFormat.find("(log_color)") != std::string::npos &&
      !std::holds_alternative<RichConsole*>(target) && !isTerminal(target)) {
    eraseAll(stderrFormat, "%(log_color)s");
    eraseAll(stderrFormat, "%(reset)s");
  }

  // Formatters are rebuilt on every call, so a date format or colour map given to set_format
  // earlier is replaced by the FormatOptions defaults.
  set_format({.file_format = fileFormat, .stderr_format = stderrFormat});
}

void init_logging(const InitLogging& c) {
  logging_config({.stderr_level = c.stderr_level,
                  .stderr_format = c.stderr_format,
                  .log_file = c.log_file,
                  .file_level = c.file_level,
                  .file_format = c.file_format,
                  .remove_handlers = true});
}

// Goes through one kind at a time because the kind decides which of the two formats a handler
// gets.
void set_format(const FormatOptions& options) {
  for (HandlerKind kind : {HandlerKind::Stream, HandlerKind::File, HandlerKind::RotatingFile, HandlerKind::RichConsole}) {
    const bool toStderr = kind == HandlerKind::Stream || kind == HandlerKind::RichConsole;
    const std::string& format = toStderr ? options.stderr_format : options.file_format;
    for (const auto& h : get_all_handlers({kind})) h->setFormatter(maskingFormatter(kind, *h, format, options));
  }
}

// An empty list of kinds accepts any kind, and a missing name any name. A handler attached to two
// loggers is returned twice.
std::vector<std::shared_ptr<Handler>> get_all_handlers(const std::vector<HandlerKind>& kinds,
                                                        const std::optional<std::string>& name) {
  std::vector<std::shared_ptr<Handler>> found;
  for (Logger* l : get_all_loggers()) {
    for (auto& h : l->handlers()) {
      if (dynamic_cast<const NullHandler*>(h.get())) continue;
      if (!kinds.empty() && std::find(kinds.begin(), kinds.end(), kindOf(*h)) == kinds.end()) continue;
      if (name && h->name() != name) continue;
      found.push_back(h);
    }
  }
  return found;
}

// A handler goes when it meets both conditions, and a condition left out is met by any handler.
// Unlike get_all_handlers this does not pass over a NullHandler.
void remove_all_handlers(std::optional<HandlerKind> kind, const std::optional<std::string>& name) {
  for (Logger* l : get_all_loggers()) {
    for (const auto& h : l->handlers()) {
      if (kind && kindOf(*h) != *kind) continue;
      if (name && h->name() != name) continue;
      l->removeHandler(h.get());
    }
  }
}

void print_logger_info() {
  std::string text;
  for (Logger* l : get_all_loggers()) {
    text += "- Logger: " + l->describe() + "\n";
    for (const auto& f : l->filters()) text += "  - Filter: " + f->describe() + " \n";
    for (const auto& h : l->handlers()) {
      text += "  - Handler: " + h->describe() + " \n";
      auto f = h->formatter();
      text += "    - Formatter: " + (f ? f->describe() : std::string("None")) + "\n";
    }
  }
  // The whole report is collected first and written with one call, so other output is less likely
  // to land between its lines.
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void handle_log_exception(const std::exception& failure, const LogExceptionOptions& options,
                          std::source_location caughtAt) noexcept {
  try {
    std::string text = "Logging error:\n" + tracebackText(failure, caughtAt) + "\n";
    if (options.record) text += "record: " + recordAsMap(*options.record).quotedText() + "\n";
    // The record map holds the message and context as they were logged, so the complete text is
    // masked once, ahead of the three outputs below. They run in turn, and an exception in one
    // skips the rest.
    text = secret_filter().mask(std::move(text));
    if (options.to_stderr) {
      std::fputs(text.c_str(), stderr);
      std::fflush(stderr);
    }
    if (options.temp_file)
      appendPrivately(std::filesystem::temp_directory_path() / fmt::format("log_exception_{}.txt", ::getpid()), text);
    if (options.log && logger().isEnabledFor(ERROR)) logger().emit(ERROR, text, caughtAt);
  } catch (...) {
    // Reporting a logging failure must never become a failure of its own.
  }
}

}  // namespace vdc::logging
