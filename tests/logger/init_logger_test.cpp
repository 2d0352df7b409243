/*
 * Runs initLogger with option maps and checks what it leaves behind: the root level, the attached
 * handlers with their limits, and the text that reaches the log file and standard error. The tests
 * start from one working map and change single keys of it. A set-up step that fails is reported on
 * standard error and does not throw, so those tests capture that stream around the call and then
 * look at how far the set-up got. Handlers and levels are process-wide, which is why the fixture
 * and the table loops reset them.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "directoryconnector/logger/logger.h"
#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

namespace fs = std::filesystem;

// The LOG_ numbers grow with verbosity: WARNING is 4 and NOTICE is 5. With these values the file
// is the more verbose output and decides the root level. An empty logFile gives a set-up without a
// file handler.
Value settings(const std::string& logFile) {
  return Value::map({{"log_level", LOG_WARNING},
                     {"log_level_stderr", LOG_WARNING},
                     {"log_file", logFile},
                     {"log_level_file", LOG_NOTICE},
                     {"max_log_size", 5.0},
                     {"keep_rotated_logs", 1}});
}

class InitLogger : public LoggingTest {
 protected:
  void TearDown() override {
    // initLogger leaves warnings routed into the log, so the routing is switched off before the
    // base class resets the handlers.
    capture_warnings(false);
    LoggingTest::TearDown();
  }
};

TEST_F(InitLogger, DefaultsGiveStderrAtWarningAndTheFileAtNotice) {
  const std::string path = scratchDir() + "/dc.log";
  StderrCapture capture;
  initLogger(settings::LogSettings::fromMap(settings(path)));
  {
    // The instance value of this context appears as "[directory-connector]" in the lines logged
    // inside the block.
    LogContext scope(Value::map({{"instance", "directory-connector"}}));
    logger().notice("to the file only");
    logger().warning("to both");
    logger().info("to neither");
  }
  const std::string err = capture.finish();
  // The root level follows the most verbose of the three settings: the largest of 4, 4 and 5 is 5,
  // which is NOTICE. A root level of WARNING would keep the notice from the file.
  EXPECT_EQ(logger().level(), NOTICE);
  auto files = get_all_handlers({HandlerKind::RotatingFile});
  ASSERT_EQ(files.size(), 1u);
  auto file = std::dynamic_pointer_cast<RotatingFileHandler>(files[0]);
  // The setting counts units of 1048576 bytes: 5.0 * 1048576 = 5242880.
  EXPECT_EQ(file->maxBytes(), 5242880);
  EXPECT_EQ(file->backupCount(), 1);
  EXPECT_EQ(file->level(), NOTICE);
  EXPECT_FALSE(file->name());
  auto stderrHandlers = get_all_handlers({HandlerKind::Stream}, std::string("vesk_stderr_handler"));
  ASSERT_EQ(stderrHandlers.size(), 1u);
  EXPECT_EQ(stderrHandlers[0]->level(), WARNING);

  const std::string text = readFile(path);
  EXPECT_NE(text.find("[5] ["), std::string::npos);
  EXPECT_NE(text.find("] [directory-connector] to the file only   (init_logger_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find("] [directory-connector] to both   (init_logger_test.cpp:"), std::string::npos);
  EXPECT_EQ(text.find("to neither"), std::string::npos);
  // None of the three messages holds a comma, so one found here would have to come from the text
  // around them.
  EXPECT_EQ(text.find(','), std::string::npos) << "the date format replaced the step-four formatter";
  // Standard error is a file here: no colour.
  EXPECT_TRUE(err.starts_with("[4] [")) << err;
  EXPECT_EQ(err.find("to the file only"), std::string::npos);
  EXPECT_EQ(err.find('\033'), std::string::npos);
}

// log_level_stderr asks for WARNING, yet the notice still reaches standard error. That level is
// applied only once the file step has succeeded, so a failed file leaves the more verbose stream
// in place.
TEST_F(InitLogger, AMissingLogDirectoryLeavesStderrAtNotice) {
  const std::string path = scratchDir() + "/missing/dc.log";
  StderrCapture capture;
  initLogger(settings::LogSettings::fromMap(settings(path)));
  logger().notice("after the failure");
  logger().info("hidden");
  const std::string err = capture.finish();
  EXPECT_TRUE(err.starts_with("Logging error:\nTraceback (most recent call last):\n  File \"")) << err;
  EXPECT_NE(err.find("FileNotFoundError: [Errno 2] No such file or directory: '" + path + "'\n[5] ["),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("after the failure"), std::string::npos);
  EXPECT_EQ(err.find("hidden"), std::string::npos);
  // The search starts at index 1 to pass over the report at the very start, so a hit would mean a
  // second report.
  EXPECT_EQ(err.find("Logging error:", 1), std::string::npos);
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  EXPECT_EQ(logger().level(), NOTICE);
  EXPECT_TRUE(get_all_handlers({HandlerKind::RotatingFile}).empty());
}

TEST_F(InitLogger, ALinkAtTheLogPathIsRefusedTheDocumentedWay) {
  const std::string dir = scratchDir();
  const std::string target = dir + "/elsewhere";
  { std::ofstream(target) << "kept\n"; }
  const std::string path = dir + "/dc.log";
  fs::create_symlink(target, path);
  StderrCapture capture;
  initLogger(settings::LogSettings::fromMap(settings(path)));
  logger().notice("after the refusal");
  const std::string err = capture.finish();
  EXPECT_TRUE(err.starts_with("Logging error:\n")) << err;
  EXPECT_NE(err.find("OSError: Refusing to log to '" + path + "': it is a symbolic link\n"), std::string::npos) << err;
  EXPECT_NE(err.find("after the refusal"), std::string::npos);
  EXPECT_TRUE(get_all_handlers({HandlerKind::RotatingFile}).empty());
  // The link's target must be neither truncated nor appended to.
  EXPECT_EQ(readFile(target), "kept\n");
}

// keep_rotated_logs 0 keeps no copy and still holds the size limit.
TEST_F(InitLogger, NoCopiesToKeepEmptiesTheFileAtTheLimit) {
  const std::string path = scratchDir() + "/dc.log";
  Value config = settings(path);
  // 0.001 * 1048576 is 1048.576, and the fraction is dropped.
  config.mutableMap().set("max_log_size", 0.001);  // 1048 bytes
  config.mutableMap().set("keep_rotated_logs", 0);
  initLogger(settings::LogSettings::fromMap(config));
  // Each message has at least 46 characters, so 100 of them come to more than 4600 bytes and the
  // file has to be emptied several times.
  for (int i = 0; i < 100; ++i) logger().notice("line {} of a log that must stay below its limit", i);
  EXPECT_LT(fs::file_size(path), 1048u);
  // The newest line must survive, so emptying has to come before a write and not after it.
  EXPECT_NE(readFile(path).find("line 99 of a log"), std::string::npos);
  EXPECT_FALSE(fs::exists(path + ".1"));
}

// The fileAttached column shows how far the set-up got. Text in place of a number fails before the
// file is attached, while a standard error level of -1 fails only afterwards. With log_level_file
// at -1 the largest setting is 4, yet the root level is still NOTICE, so the set-up stopped before
// applying it.
TEST_F(InitLogger, FailingStepsLeaveTheSetUpAsFarAsItGot) {
  struct Row {
    const char* key;
    Value value;
    bool fileAttached;
    int stderrLevel;
  };
  const Row rows[] = {
      {"log_level", Value(12), false, NOTICE},
      {"log_level_stderr", Value("4"), false, NOTICE},
      {"max_log_size", Value("5"), false, NOTICE},
      {"log_level_file", Value(-1), false, NOTICE},
      {"log_level_stderr", Value(-1), true, NOTICE},
      {"log_level_file", Value(5.5), false, NOTICE},  // the largest, and no vesk level
      {"max_log_size", Value(std::numeric_limits<double>::infinity()), false, NOTICE},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    const std::string path = scratchDir() + "/dc.log";
    Value config = settings(path);
    config.mutableMap().set(row.key, row.value);
    StderrCapture capture;
    initLogger(settings::LogSettings::fromMap(config));
    const std::string err = capture.finish();
    EXPECT_TRUE(err.starts_with("Logging error:\n")) << err;
    EXPECT_EQ(logger().level(), NOTICE);
    EXPECT_EQ(get_all_handlers({HandlerKind::RotatingFile}).size(), row.fileAttached ? 1u : 0u);
    EXPECT_EQ(get_all_handlers({HandlerKind::Stream})[0]->level(), row.stderrLevel);
    // TearDown runs only after the last row. Without this reset, the file handler attached by the
    // fifth row would still be counted in the sixth, which expects none.
    reset_to_load_defaults();
  }
}

// The root column is the level of the largest of the three numbers. In the second row 9 wins over
// 4 and 5, so the root level is SECRET although neither handler asks for it.
TEST_F(InitLogger, LevelCombinations) {
  struct Row {
    int overall, stderrLevel, fileLevel;
    bool withFile;
    int root;
  };
  const Row rows[] = {
      {LOG_WARNING, LOG_WARNING, LOG_NOTICE, false, NOTICE},  // no file: still the most verbose of three
      {LOG_SECRET, LOG_WARNING, LOG_NOTICE, true, SECRET},
      {LOG_NONE, LOG_NONE, LOG_NONE, true, NONE},
      {LOG_WARNING, LOG_NONE, LOG_NOTICE, true, NOTICE},
  };
  for (const Row& row : rows) {
    const std::string path = scratchDir() + "/dc.log";
    Value config = settings(row.withFile ? path : "");
    config.mutableMap().set("log_level", row.overall);
    config.mutableMap().set("log_level_stderr", row.stderrLevel);
    config.mutableMap().set("log_level_file", row.fileLevel);
    StderrCapture capture;
    initLogger(settings::LogSettings::fromMap(config));
    logger().warning("a warning");
    const std::string err = capture.finish();
    EXPECT_EQ(logger().level(), row.root) << row.overall;
    EXPECT_EQ(get_all_handlers({HandlerKind::RotatingFile}).size(), row.withFile ? 1u : 0u);
    // A larger number is more verbose, so a warning (4) shows when the handler's setting is 4 or
    // more. In the last row standard error at 0 stays silent while the file at 5 takes the same
    // record.
    EXPECT_EQ(err.find("a warning") != std::string::npos, row.stderrLevel >= LOG_WARNING) << err;
    if (row.withFile) {
      EXPECT_EQ(readFile(path).find("a warning") != std::string::npos, row.fileLevel >= LOG_WARNING);
    }
    reset_to_load_defaults();
  }
}

TEST_F(InitLogger, OnlyTheLargestLevelMustBeAVeskLevel) {
  const std::string path = scratchDir() + "/dc.log";
  Value config = settings(path);
  config.mutableMap().set("log_level", 4.5);    // below the file's 5: never looked up
  config.mutableMap().set("log_level_file", 5.0);
  // 1e30 * 1048576 is about 1e36 bytes, more than a 64-bit integer can hold. The check below
  // therefore asks only for a limit above 2^62.
  config.mutableMap().set("max_log_size", 1e30);  // past any file size: never rotates
  StderrCapture capture;
  initLogger(settings::LogSettings::fromMap(config));
  const std::string err = capture.finish();
  EXPECT_EQ(err.find("Logging error:"), std::string::npos) << err;
  EXPECT_EQ(logger().level(), NOTICE);
  auto files = get_all_handlers({HandlerKind::RotatingFile});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]->level(), NOTICE);
  EXPECT_GT(std::dynamic_pointer_cast<RotatingFileHandler>(files[0])->maxBytes(), 1LL << 62);
}

// Masking depends on the level of the handler, not on that of the record: one warning is written
// in clear to the file and masked on standard error. The secret is registered after the set-up, so
// the filter must be consulted when a record is written.
TEST_F(InitLogger, AFileAtSecretLevelShowsSecretsWhileStderrMasksThem) {
  const std::string path = scratchDir() + "/dc.log";
  Value config = settings(path);
  config.mutableMap().set("log_level_file", LOG_SECRET);
  StderrCapture capture;
  initLogger(settings::LogSettings::fromMap(config));
  secret_filter().add_secrets("s3cr3t-value");
  logger().warning("otp s3cr3t-value");
  const std::string err = capture.finish();
  EXPECT_NE(readFile(path).find("otp s3cr3t-value"), std::string::npos);
  EXPECT_NE(err.find("otp ***secret***"), std::string::npos) << err;
}

TEST_F(InitLogger, FractionalSizesAndWarningsCapture) {
  const std::string path = scratchDir() + "/dc.log";
  Value config = settings(path);
  config.mutableMap().set("max_log_size", 0.5);
  config.mutableMap().set("keep_rotated_logs", 3);
  StderrCapture capture;
  initLogger(settings::LogSettings::fromMap(config));
  // Goes through the warnings capture that initLogger switched on, and so ends up in the log file.
  warn("a captured warning");
  capture.finish();
  auto file = std::dynamic_pointer_cast<RotatingFileHandler>(get_all_handlers({HandlerKind::RotatingFile})[0]);
  // Half a unit is kept and not rounded to a whole one: 0.5 * 1048576 = 524288.
  EXPECT_EQ(file->maxBytes(), 524288);
  EXPECT_EQ(file->backupCount(), 3);
  EXPECT_NE(readFile(path).find("UserWarning: a captured warning"), std::string::npos);
}

}  // namespace
}  // namespace vdc::logging::test
