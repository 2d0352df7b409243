/*
 * Checks the text that a log record turns into: fields, padding, colours, time, traceback and the
 * escaping of arguments. The LineLayout tests build records by hand with a fixed time and place
 * and pass them straight to a formatter. The LoggedLines tests log through the root logger into
 * the fixture's string and compare what arrives there. Two of these derive the expected line
 * number from __LINE__, so the distance between the logging call and that expression must not
 * change.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "common/failures.h"
#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

// 2024-03-05 14:07:09 local time plus the given microseconds.
std::chrono::system_clock::time_point localTime(long micros) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  // A negative value makes mktime work out daylight saving itself, so the hour stays 14 in the
  // machine's own time zone.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::microseconds(micros);
}

// Time, file name and line number are overwritten after make(), which lets the tests compare whole
// lines. A context that is not a map leaves the record's own context alone.
LogRecord recordAt(long micros, int level, const Value& context) {
  LogRecord r = LogRecord::make("root", level, "MESSAGE", std::source_location::current());
  r.created = localTime(micros);
  r.filename = "connector.cpp";
  r.lineno = 123;
  if (context.isMap()) r.context = context.mapPtr();
  return r;
}

TEST(LineLayout, DefaultFormatPiecesInOrder) {
  ContextSecretFormatter f(std::make_shared<Formatter>(DEFAULT_FORMAT, std::string(DATETIME_FORMAT)));
  struct Row {
    long micros;
    int level;
    Value context;
    const char* line;
  };
  // Milliseconds are cut off, not rounded: 133999 microseconds give .133 and 999 give .000.
  // Context values are joined with commas and padded to 15 characters, so the 9 of x,5,['q'] get
  // six blanks, while the 19 of directory-connector are kept whole. An entry under the key logger
  // does not show.
  const Row rows[] = {
      {42100, NOTICE, Value::map({{"instance", "directory-connector"}}),
       "[5] [2024-03-05 14:07:09.042] [directory-connector] MESSAGE   (connector.cpp:123)"},
      {133999, INFO, Value(), "[6] [2024-03-05 14:07:09.133] [               ] MESSAGE   (connector.cpp:123)"},
      {999, WARNING, Value::map({{"a", "x"}, {"n", 5}, {"l", Value::list({"q"})}}),
       "[4] [2024-03-05 14:07:09.000] [x,5,['q']      ] MESSAGE   (connector.cpp:123)"},
      {7000, SECRET, Value::map({{"logger", "root"}}),
       "[9] [2024-03-05 14:07:09.007] [               ] MESSAGE   (connector.cpp:123)"},
      // The width counts characters: "Schüle" is six of them, padded with nine blanks.
      {0, INFO, Value::map({{"school", "Schüle"}}),
       "[6] [2024-03-05 14:07:09.000] [Schüle         ] MESSAGE   (connector.cpp:123)"},
  };
  for (const Row& row : rows) {
    LogRecord r = recordAt(row.micros, row.level, row.context);
    EXPECT_EQ(f.format(r), row.line);
  }
}

TEST(LineLayout, ColouredFormatColoursLevelAndTimeOnly) {
  ContextSecretFormatter f(std::make_shared<ColoredFormatter>(DEFAULT_COLORED_FORMAT, std::string(DATETIME_FORMAT)));
  struct Row {
    int level;
    const char* sequence;
  };
  const Row rows[] = {{NOTICE, "\033[1;32m"}, {TRACE, "\033[2;37m"}, {ERROR, "\033[31m"}, {NONE, ""}};
  for (const Row& row : rows) {
    LogRecord r = recordAt(42100, row.level, Value::map({{"instance", "directory-connector"}}));
    EXPECT_EQ(f.format(r), fmt::format("{}[{}] [2024-03-05 14:07:09.042]\033[0m [directory-connector] MESSAGE   "
                                       "(connector.cpp:123)",
                                       row.sequence, recordVeskLevel(row.level)));
  }
}

// Without a date format the time text brings its own comma and milliseconds, and DEFAULT_FORMAT
// then adds a dot and the milliseconds again, hence 09,042.042.
TEST(LineLayout, FormatterWithoutDateFormatUsesCommaMilliseconds) {
  Formatter f(DEFAULT_FORMAT);
  LogRecord r = recordAt(42100, NOTICE, Value());
  EXPECT_EQ(f.format(r), "[5] [2024-03-05 14:07:09,042.042] [               ] MESSAGE   (connector.cpp:123)");
}

TEST(LineLayout, FieldFlagsAndConversions) {
  struct Row {
    const char* format;
    const char* text;
  };
  const Row rows[] = {
      {"%(lineno)05d|%(levelname)-8s|%(levelname)8s|", "00123|NOTICE  |  NOTICE|"},
      {"%(message).3s %% %(name)r %(levelno)d", "MES % 'root' 50"},
      {"", "MESSAGE"},
  };
  for (const Row& row : rows) {
    Formatter f(row.format);
    LogRecord r = recordAt(0, NOTICE, Value());
    EXPECT_EQ(f.format(r), row.text) << row.format;
  }
  // Width and precision count characters, not UTF-8 bytes: these four letters take eight bytes,
  // but .3 keeps three letters and a width of 6 adds two blanks.
  LogRecord umlauts = recordAt(0, NOTICE, Value());
  umlauts.message = "äöüß";
  EXPECT_EQ(Formatter("%(message).3s|%(message)6s|").format(umlauts), "äöü|  äöüß|");
  // Malformed formats fail in the constructor, before a record is seen: an unclosed name, an
  // unknown conversion, a lone percent sign at the end and a conversion without a name.
  for (const char* bad : {"%(message", "%(message)q", "100%", "%s"}) EXPECT_THROW(Formatter{bad}, ValueFailure) << bad;
}

TEST(LineLayout, TracebackFollowsTheLine) {
  Formatter f("%(message)s");
  LogRecord r = recordAt(0, ERROR, Value());
  r.excText = "Traceback (most recent call last):\n  File \"x.cpp\", line 1, in f\nValueError: bad";
  EXPECT_EQ(f.format(r), "MESSAGE\nTraceback (most recent call last):\n  File \"x.cpp\", line 1, in f\nValueError: bad");
}

class LoggedLines : public LoggingTest {};

TEST_F(LoggedLines, CarryTheFileAndLineOfTheLoggingCall) {
  addStringHandler(NOTSET, DEFAULT_FORMAT);
  {
    LogContext scope(Value::map({{"instance", "directory-connector"}}));
    // The expected line number is computed two lines below this call, so nothing may be inserted
    // between the two.
    logger().warning("Found tabs in config. Converting to spaces...");
  }
  const int line = __LINE__ - 2;
  logger().error("outside");
  const std::string text = out.str();
  // The pattern passes through fmt::format, so regex braces are doubled: {{15}} becomes {15}, the
  // blank context field once the scope has closed. Because regex_match covers the whole text,
  // extra output fails too.
  const std::regex expected(fmt::format(
      R"(\[4\] \[\d{{4}}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{{3}}\] \[directory-connector\] Found tabs in config\. )"
      R"(Converting to spaces\.\.\.   \(format_test\.cpp:{}\)\n)"
      R"(\[3\] \[[^\]]+\] \[ {{15}}\] outside   \(format_test\.cpp:\d+\)\n)",
      line));
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// Must stay on the line directly above helperLine, which subtracts one from its own line number.
void helperThatWarns() { logger().warning("from the helper"); }
constexpr int helperLine = __LINE__ - 1;

TEST_F(LoggedLines, AHelperFunctionReportsItsOwnLine) {
  addStringHandler(NOTSET, "%(filename)s:%(lineno)d %(funcName)s");
  helperThatWarns();
  EXPECT_EQ(out.str(), fmt::format("format_test.cpp:{} helperThatWarns\n", helperLine));
}

TEST(ShortFunctionName, KeepsTheBareNameWhateverTheCompilerWrites) {
  // The parentheses of an anonymous namespace come before those of the parameter list, so cutting
  // at the first one would lose the name.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"void vdc::{anonymous}::helper(int)", "helper"},                   // gcc
      {"void vdc::(anonymous namespace)::helper(int)", "helper"},         // clang
      {"int (anonymous namespace)::Outer::(anonymous namespace)::f()", "f"},
      {"void initLogger(const vdc::Value&)", "initLogger"},
      {"main", "main"},
  };
  for (const auto& [signature, name] : cases) EXPECT_EQ(shortFunctionName(signature), name) << signature;
}

TEST_F(LoggedLines, ExceptionAddsTheFailureBeingHandled) {
  addStringHandler(NOTSET, "%(levelname)s %(message)s");
  try {
    throw ValueFailure("bad value");
  } catch (const std::exception&) {
    logger().exception("It failed");
  }
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("ERROR It failed\nTraceback (most recent call last):\n  File \"")) << text;
  EXPECT_TRUE(text.ends_with("\nValueError: bad value\n")) << text;
}

// Arguments carry what the directory and the server sent; the format text is
// the program's own.
TEST_F(LoggedLines, ArgumentsCannotForgeALineOrSteerTheTerminal) {
  addStringHandler(NOTSET, "%(levelname)s %(message)s");
  const std::string forged = "pc9\n[3] [2024-03-05 14:07:09.042] [directory-connector] Run summary: \x1b[1A\u009b2K";
  logger().error("ERROR: {}", forged);
  // The line break written in the format text survives, while those inside the arguments become a
  // backslash and an n, also within a quoted value and a list.
  logger().warning("Host {:r} and {}\nsecond line of the program", Value(forged), Value::list({forged}));
  try {
    throw Failure("Call to vesk failed: " + forged);
  } catch (const std::exception& e) {
    logger().exception("{}", describeFailure(e));
  }
  const std::string escaped = "pc9\\n[3] [2024-03-05 14:07:09.042] [directory-connector] Run summary: \\x1b[1A\\x9b2K";
  const std::string text = out.str();
  EXPECT_TRUE(text.starts_with("ERROR ERROR: " + escaped + "\nWARNING Host '" + escaped + "' and ['" + escaped +
                               "']\nsecond line of the program\nERROR Exception: Call to vesk failed: " + escaped +
                               "\nTraceback (most recent call last):\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\nException: Call to vesk failed: " + escaped + "\n")) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

TEST_F(LoggedLines, AFormatNamingAMissingFieldDropsTheRecordWithAReport) {
  // An unknown field name passes the constructor and fails when a record is formatted. The logging
  // call still returns normally, and the report goes to standard error.
  addStringHandler(NOTSET, "%(nosuchfield)s %(message)s");
  StderrCapture capture;
  logger().error("dropped");
  const std::string err = capture.finish();
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.find("--- Logging error ---"), std::string::npos) << err;
  EXPECT_NE(err.find("KeyError: 'nosuchfield'"), std::string::npos) << err;
}

}  // namespace
}  // namespace vdc::logging::test
