/*
 * Exercises the set-up of the logging framework against the process-wide root logger. Most tests
 * call `logging_config`, which replaces handlers, remembers formats and recomputes the root level,
 * then log something and compare the text that arrives in a string stream, in captured stderr or
 * in a file. Because handlers, remembered formats and secrets are shared state, the order of calls
 * within a test matters. The tests start from the state the fixture provides, with a stderr
 * handler at WARNING.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "common/failures.h"
#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

namespace fs = std::filesystem;

class Config : public LoggingTest {};

// Nothing is configured here, so the test pins the defaults. The leading "[4]" is the short number
// of WARNING, on the scale that `stderr_level` uses too.
TEST_F(Config, AfterLoadingOnlyWarningAndAboveAppearInThePlainLayout) {
  StderrCapture capture;
  logger().info("not shown");
  logger().warning("shown");
  const std::string err = capture.finish();
  EXPECT_TRUE(err.starts_with("[4] [")) << err;
  EXPECT_EQ(err.find("not shown"), std::string::npos);
  EXPECT_EQ(err.find('\033'), std::string::npos);
  // One line break in total shows that the message went out once and not through a second handler.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(logger().level(), WARNING);
}

// The root takes the lowest level among its handlers, so that no record is dropped before a
// handler could want it. NOTSET is left out of this: {NOTSET, ERROR} gives ERROR. With no handlers
// the result is NONE.
TEST_F(Config, RootLevelIsTheLowestHandlerLevel) {
  struct Row {
    std::vector<int> levels;
    int root;
  };
  const Row rows[] = {{{WARNING, NOTICE}, NOTICE}, {{NOTSET, ERROR}, ERROR}, {{}, NONE}, {{SECRET, NONE}, SECRET}};
  for (const Row& row : rows) {
    // Handlers of the previous row would otherwise take part in the minimum.
    remove_all_handlers();
    for (int level : row.levels) {
      auto h = std::make_shared<StreamHandler>(out);
      h->setLevel(level);
      logger().addHandler(h);
    }
    logging_config();
    EXPECT_EQ(logger().level(), row.root);
  }
}

// Level 0 is translated to NONE, above every named level, so even an essential message is dropped.
// As this is the sole handler, the root ends at NONE as well.
TEST_F(Config, StderrLevelZeroShowsNothingAndDoesNotLowerTheRoot) {
  std::ostringstream err;
  logging_config({.stderr_level = 0, .stderr_file = StderrTarget(&err)});
  auto handlers = get_all_handlers({HandlerKind::Stream});
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0]->level(), NONE);
  EXPECT_EQ(logger().level(), NONE);
  logger().essential("hidden");
  // A record logged at NONE itself meets both thresholds and is still written.
  logger().log(NONE, "only level 100 passes");
  EXPECT_EQ(err.str().find("hidden"), std::string::npos);
  EXPECT_NE(err.str().find("only level 100 passes"), std::string::npos);
}

// A new log file replaces the handler of the previous one instead of joining it. Turning on
// rotation changes the kind of the handler too, and the kinds are exact: a rotating handler is not
// listed as `File`.
TEST_F(Config, FileHandlersByNameAndKind) {
  const std::string dir = scratchDir();
  logging_config({.log_file = dir + "/one.log"});
  logging_config({.log_file = dir + "/two.log"});
  auto named = get_all_handlers({}, std::string("vesk_file_handler"));
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<FileHandler>(named[0])->path(), dir + "/two.log");
  EXPECT_EQ(kindOf(*named[0]), HandlerKind::File);
  logging_config({.log_file = dir + "/three.log", .file_rotate_max_bytes = 1});
  ASSERT_EQ(get_all_handlers({HandlerKind::RotatingFile}).size(), 1u);
  EXPECT_TRUE(get_all_handlers({HandlerKind::File}).empty());
  // A null handler is never listed, but removing everything removes it too.
  logger().addHandler(std::make_shared<NullHandler>());
  // The two are the stderr handler and the rotating file handler.
  EXPECT_EQ(get_all_handlers().size(), 2u);
  remove_all_handlers();
  EXPECT_TRUE(logger().handlers().empty());
}

// The order inside `logging_config` shows in what a failure leaves behind: the old file handler
// goes first, then the new file is opened, and stderr comes last. After the failure there is no
// file handler at all, and the requested level 5 has not reached stderr.
TEST_F(Config, AnUnopenableLogFileFailsAfterRemovingTheOldHandler) {
  const std::string dir = scratchDir();
  logging_config({.log_file = dir + "/one.log"});
  try {
    logging_config({.stderr_level = 5, .log_file = dir + "/missing/x.log"});
    FAIL() << "no failure";
  } catch (const OSFailure& e) {
    // Failures carry Python exception names and message forms, which are compared literally here.
    EXPECT_STREQ(e.kind(), "FileNotFoundError");
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: '" + dir + "/missing/x.log'");
  }
  EXPECT_TRUE(get_all_handlers({HandlerKind::File}).empty());
  EXPECT_EQ(get_all_handlers({HandlerKind::Stream})[0]->level(), WARNING);  // the stderr part did not run
}

// The format is stored before the level is checked, so a call that fails still changes later
// output. The second call passes no format, yet prints the bare message, as the rejected call
// asked.
TEST_F(Config, BadLevelsFailAfterTheFormatMemory) {
  EXPECT_THROW(logging_config({.stderr_level = -1, .stderr_format = "%(message)s"}), KeyFailure);
  std::ostringstream err;
  logging_config({.stderr_level = 5, .stderr_file = StderrTarget(&err)});
  logger().notice("remembered");
  EXPECT_EQ(err.str(), "remembered\n");
}

TEST_F(Config, ColourFieldsAreStrippedOffATerminalButRemembered) {
  std::ostringstream err;
  logging_config({.stderr_level = 5, .stderr_format = std::string(DEFAULT_COLORED_FORMAT), .stderr_file = StderrTarget(&err)});
  logger().notice("plain");
  // A string stream is no terminal, so the colour fields vanish while the rest of the layout
  // stays.
  EXPECT_EQ(err.str().find('\033'), std::string::npos) << err.str();
  EXPECT_TRUE(err.str().starts_with("[5] [")) << err.str();
  // On a terminal the remembered coloured format comes back.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The pseudo-terminal must be granted and unlocked before its other end can be opened by name.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  std::FILE* terminal = std::fopen(::ptsname(master), "w");
  ASSERT_NE(terminal, nullptr);
  // No format is given, so colour can come back only from the format remembered at the first call,
  // even though that one was stripped for display.
  logging_config({.stderr_level = 5, .stderr_file = StderrTarget(terminal)});
  logger().notice("coloured");
  char buffer[512] = {};
  // Reading comes after logging, since a read on an empty terminal would block. One byte is held
  // back to keep the buffer null-terminated.
  const ssize_t n = ::read(master, buffer, sizeof buffer - 1);
  // Moves the handler off the terminal before the stream is closed; it would otherwise keep
  // writing to a closed FILE.
  logging_config({.stderr_level = 5, .stderr_file = StderrTarget(&err)});
  std::fclose(terminal);
  ::close(master);
  const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  // NOTICE is bold green, "1;32". The reset follows the bracketed head, so the message itself is
  // not coloured.
  EXPECT_TRUE(text.starts_with("\033[1;32m[5] [")) << text;
  EXPECT_NE(text.find("]\033[0m [               ] coloured   (config_test.cpp:"), std::string::npos) << text;
}

// The keys are patterns tried at the start of a logger's name: "ldap" reaches "ldap3" and
// "ldap3.core.connection". An empty level leaves the matching loggers alone, so "urllib3" keeps
// DEBUG. A key that is no valid pattern, such as "(", fails.
TEST_F(Config, LoggerLevelsMatchAtTheStartOfNames) {
  Logger& ldap = get_logger("ldap3");
  Logger& longer = get_logger("ldap3.core.connection");
  Logger& other = get_logger("urllib3");
  other.setLevel(DEBUG);
  logging_config({.logger_levels = {{"ldap", 4}, {"urllib", std::nullopt}}});
  EXPECT_EQ(ldap.level(), WARNING);
  EXPECT_EQ(longer.level(), WARNING);
  EXPECT_EQ(other.level(), DEBUG);
  EXPECT_EQ(logger().level(), WARNING);
  EXPECT_THROW(logging_config({.logger_levels = {{"(", 4}}}), ValueFailure);
}

// `set_format` also reaches a rotating handler that was added directly and not by
// `logging_config`. The observable handler keeps its null formatter.
TEST_F(Config, SetFormatReplacesFormattersOfTheFourKindsOnly) {
  const std::string dir = scratchDir();
  auto own = std::make_shared<RotatingFileHandler>(dir + "/own.log", 0, 0);
  logger().addHandler(own);
  auto observable = observable_handler();
  logger().addHandler(observable);
  set_format();
  auto wrapper = std::dynamic_pointer_cast<ContextSecretFormatter>(own->formatter());
  ASSERT_TRUE(wrapper);
  EXPECT_EQ(wrapper->formatText(), DEFAULT_FORMAT);
  EXPECT_EQ(wrapper->datefmt(), std::string(DATETIME_FORMAT));
  EXPECT_EQ(observable->formatter(), nullptr);
  // `observable_handler` returns the same shared handler at each call, so it would stay attached
  // after the local pointer is gone.
  logger().removeHandler(observable.get());
}

TEST_F(Config, PrintLoggerInfoNamesTheHandler) {
  StderrCapture capture;
  print_logger_info();
  const std::string err = capture.finish();
  // Just the beginning is compared, up to where the format text of the formatter starts.
  EXPECT_TRUE(err.starts_with("- Logger: <RootLogger root (WARNING)>\n  - Filter: <ContextFilter {}> \n"
                              "  - Handler: <StreamHandler \"vesk_stderr_handler\" <stderr> (WARNING)> \n"
                              "    - Formatter: <ContextSecretFormatter around <Formatter '"))
      << err;
}

struct Recorder : LogObserver {
  std::vector<std::string> texts;
  bool fail = false;
  void messageChanged(Handler&, const std::string& message) override {
    if (fail) throw Failure("observer broke");
    texts.push_back(message);
  }
};

// Covers both spellings of the attach and detach calls. Attaching puts the shared handler on the
// logger once, however many observers follow, and detaching the last one takes it off again.
TEST_F(Config, ObserversGetMaskedMessages) {
  Recorder broken, good;
  broken.fail = true;
  observable_handler()->attach_observer(broken);
  observable_handler()->attachObserver(good);
  // A repeated attach has no effect: `good` must receive the message once.
  observable_handler()->attach_observer(good);
  EXPECT_EQ(get_all_handlers({HandlerKind::Observable}).size(), 1u);
  secret_filter().add_secrets("observed-secret");
  StderrCapture capture;
  // `broken` was attached first and throws. Its failure is reported on stderr, and `good` still
  // gets the message, with the secret masked.
  logger().warning("saw observed-secret");
  const std::string err = capture.finish();
  EXPECT_EQ(good.texts, (std::vector<std::string>{"saw ***secret***"}));
  EXPECT_NE(err.find("Logging error:\n"), std::string::npos);
  // The observers are local objects, so they have to be detached before the test returns.
  observable_handler()->detach_observer(broken);
  observable_handler()->detachObserver(good);
  EXPECT_TRUE(get_all_handlers({HandlerKind::Observable}).empty());
}

TEST_F(Config, RichConsoleStylesFollowTheColours) {
  struct Console : RichConsole {
    std::vector<std::string> printed;
    void print(const std::string& markup) override { printed.push_back(markup); }
  } console;
  RichConsoleHandler handler(console);
  // The closing tags mirror the opening ones in reverse order. The transparent comparator is part
  // of the map's type, which must equal that of `styles()` for the comparison to compile.
  const std::map<std::string, std::pair<std::string, std::string>, std::less<>> expected = {
      {"SECRET", {"[not bold][rgb(128,128,0)]", "[/rgb(128,128,0)][/not bold]"}},
      {"TRACE", {"[not bold][rgb(48,48,48)]", "[/rgb(48,48,48)][/not bold]"}},
      {"DEBUG", {"[not bold][white]", "[/white][/not bold]"}},
      {"INFO", {"[bold][bright_white]", "[/bright_white][/bold]"}},
      {"NOTICE", {"[bold][bright_green]", "[/bright_green][/bold]"}},
      {"WARNING", {"[bold][bright_yellow]", "[/bright_yellow][/bold]"}},
      {"ERROR", {"[not bold][red]", "[/red][/not bold]"}},
      {"CRITICAL", {"[bold][bright_red]", "[/bright_red][/bold]"}},
      {"ESSENTIAL", {"[bold][bright_cyan]", "[/bright_cyan][/bold]"}},
  };
  EXPECT_EQ(handler.styles(), expected);
  // The colour fields turn into markup here: `log_color` gives the opening tags of the record's
  // level and `reset` the closing ones.
  handler.setFormatter(std::make_shared<Formatter>("%(log_color)s%(message)s%(reset)s"));
  auto record = LogRecord::make("root", NOTICE, "hi", std::source_location::current());
  handler.handle(record);
  EXPECT_EQ(console.printed, (std::vector<std::string>{"[bold][bright_green]hi[/bright_green][/bold]"}));
}

TEST_F(Config, WarningsAreLoggedOncePerPlace) {
  addStringHandler(NOTSET, "%(levelname)s %(message)s");
  logger().setLevel(SECRET);
  // Both calls come from one line and count as one place, so a single warning is expected.
  for (int i = 0; i < 2; ++i) warn("deprecated thing");
  // Must stay directly below the loop, because the line number of the call is derived from its
  // own.
  const int line = __LINE__ - 1;
  // Nothing of this text is expected in the output: this deprecation notice is dropped.
  warn("The DISTUTILS package is deprecated and slated for removal");
  const std::string file = __FILE__;
  EXPECT_EQ(out.str(), fmt::format("WARNING Warning 'deprecated thing' in file '{0}', line {1}\n"
                                   "INFO   File \"{0}\", line {1}, in TestBody\nINFO \n",
                                   file, line));
  out.str("");
  // From here on a warning is logged as one line in Python's form, without the separate INFO lines
  // about its place.
  capture_warnings(true);
  warn("captured now");
  EXPECT_EQ(out.str(), fmt::format("WARNING {}:{}: UserWarning: captured now\n", file, __LINE__ - 1));
  // Captured warnings come from the framework's logger for warnings.
  warn("named");
  // The context filter writes the name of the logger into the current context, so the last
  // record's logger can be read there.
  EXPECT_EQ(context()->at("logger"), Value("py.warnings"));
}

TEST_F(Config, HandleLogExceptionWritesAPrivateTempFile) {
  const std::string dir = scratchDir();
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied at once, because `setenv` may invalidate the string that `getenv` returned. Later the
  // old pointer is just tested for null.
  const std::string saved = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", dir.c_str(), 1);
  const std::string path = dir + "/log_exception_" + std::to_string(::getpid()) + ".txt";
  StderrCapture capture;
  secret_filter().add_secrets("in-the-failure");
  // The first report goes to the file alone and the second to both places. The file must hold them
  // in order, so reports are appended, and the secret is masked there as well.
  handle_log_exception(ValueFailure("first in-the-failure"), {.to_stderr = false, .temp_file = true});
  handle_log_exception(ValueFailure("second"), {.temp_file = true});
  const std::string err = capture.finish();
  const std::string text = readFile(path);
  EXPECT_TRUE(text.starts_with("Logging error:\nTraceback (most recent call last):\n  File \"")) << text;
  EXPECT_NE(text.find("ValueError: first ***secret***\nLogging error:\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("ValueError: second\n")) << text;
  EXPECT_TRUE(err.starts_with("Logging error:\n")) << err;
  EXPECT_EQ(err.find("first"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Readable and writable by the owner alone, since tracebacks can hold private data.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A planted link is never followed.
  fs::remove(path);
  // The report file had to be removed first, as a link can't be created over an existing path.
  const std::string target = dir + "/target.txt";
  { std::ofstream(target) << "keep"; }
  fs::create_symlink(target, path);
  handle_log_exception(ValueFailure("third"), {.to_stderr = false, .temp_file = true});
  EXPECT_EQ(readFile(target), "keep");
  // The environment belongs to the whole process, so later tests would otherwise write to this
  // scratch directory.
  if (oldTmp) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace vdc::logging::test
