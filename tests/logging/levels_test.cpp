/*
 * Pins the two level scales and how loggers use them. Framework levels run from 10 to 100 and grow
 * with severity, while vesk levels run from 9 down to 0 and grow with verbosity. The first tests
 * check the tables and lookups alone; the later ones log into the fixture's string and compare the
 * text, or ask whether a level is enabled. The namespaces close and reopen midway because a
 * formatter for a test type has to be specialised outside them.
 */
#include <gtest/gtest.h>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

TEST(Levels, TablesConvertBothWays) {
  struct Row {
    const char* name;
    int level;
    int vesk;
  };
  const Row rows[] = {{"SECRET", 10, 9},  {"TRACE", 20, 8},    {"DEBUG", 30, 7},    {"INFO", 40, 6},
                      {"NOTICE", 50, 5},  {"WARNING", 60, 4},  {"ERROR", 70, 3},    {"CRITICAL", 80, 2},
                      {"ESSENTIAL", 90, 1}, {"NONE", 100, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(LEVEL_TO_NAME.at(r.level), r.name);
    EXPECT_EQ(NAME_TO_LEVEL.at(r.name), r.level);
    EXPECT_EQ(levelToVesk(r.level), r.vesk);
    EXPECT_EQ(veskToLevel(r.vesk), r.level);
  }
  // Ten rows passed above, so a size of ten shows that the tables hold no further level. In each
  // row the vesk level is 10 - level / 10, for example 10 - 60 / 10 = 4 for WARNING.
  EXPECT_EQ(VESK_LEVEL_TO_LEVEL.size(), 10u);
  EXPECT_EQ(LEVEL_TO_VESK_LEVEL.size(), 10u);
}

TEST(Levels, Colours) {
  EXPECT_EQ(LOG_COLORS.size(), 9u);
  EXPECT_FALSE(LOG_COLORS.contains("NONE"));
  EXPECT_EQ(ansiColor(LOG_COLORS.at("ESSENTIAL")), "\033[1;36m");
  EXPECT_EQ(ansiColor(LOG_COLORS.at("SECRET")), "\033[2;33m");
  EXPECT_EQ(ansiColor(LOG_COLORS.at("DEBUG")), "\033[37m");
}

TEST(Levels, LookupsOutsideTheTablesFail) {
  for (int vesk : {-1, 10, 20}) EXPECT_THROW(veskToLevel(vesk), KeyFailure) << vesk;
  // 15 lies between SECRET and TRACE: a lookup does not round to a neighbour.
  for (int level : {0, 15, 110}) EXPECT_THROW(levelToVesk(level), KeyFailure) << level;
  // Names are matched by exact case, and COMMENT is no level name although loggers have a
  // comment() method.
  for (const char* name : {"WARN", "NOTSET", "COMMENT", "warning", ""})
    EXPECT_THROW(levelFromName(name), ValueFailure) << name;
}

// The two constants belong to different scales and do not convert into each other: DEBUG2 is
// framework level 20, while LOG_DEBUG2 is vesk level 7, which converts to 30.
TEST(Levels, Debug2IsTraceButLogDebug2IsDebug) {
  EXPECT_EQ(LOG_DEBUG2, LOG_DEBUG);
  EXPECT_EQ(DEBUG2, TRACE);
  EXPECT_EQ(veskToLevel(LOG_DEBUG2), DEBUG);
}

// Making a record never fails on an unknown level. levelToVesk throws for 15, but the record takes
// 15 itself as its vesk level and "Level 15" as its name.
TEST(Levels, RecordsOfUnnamedLevelsKeepTheirNumber) {
  struct Row {
    int level;
    int vesk;
    const char* name;
  };
  const Row rows[] = {{15, 15, "Level 15"}, {100, 0, "NONE"}, {20, 8, "TRACE"}, {120, 120, "Level 120"}};
  for (const Row& r : rows) {
    auto record = LogRecord::make("root", r.level, "m", std::source_location::current());
    EXPECT_EQ(record.vesklevel, r.vesk) << r.level;
    EXPECT_EQ(record.levelname, r.name) << r.level;
  }
}

class LevelMethods : public LoggingTest {};

TEST_F(LevelMethods, EachNameLogsAtItsLevel) {
  addStringHandler(NOTSET, "%(vesklevel)d %(levelname)s %(message)s");
  // Logger and handler are both at NOTSET, so even the unnamed level 15 gets through.
  logger().setLevel(NOTSET);
  logger().secret("a");
  logger().confidential("b");
  logger().trace("c");
  logger().debug2("d");
  logger().debug("e");
  logger().info("f");
  logger().notice("g");
  logger().warning("h");
  logger().error("i");
  logger().critical("j");
  logger().essential("k");
  logger().comment("l");
  logger().devel("m");
  logger().log(15, "n");
  EXPECT_EQ(out.str(),
            "9 SECRET a\n9 SECRET b\n8 TRACE c\n8 TRACE d\n7 DEBUG e\n6 INFO f\n5 NOTICE g\n4 WARNING h\n"
            "3 ERROR i\n2 CRITICAL j\n1 ESSENTIAL k\n1 ESSENTIAL l\n1 ESSENTIAL m\n15 Level 15 n\n");
}

TEST_F(LevelMethods, SetLevelByNameAcceptsOnlyTheTenNames) {
  Logger& l = get_logger("levels.byname");
  l.setLevel("NOTICE");
  EXPECT_EQ(l.level(), NOTICE);
  EXPECT_THROW(l.setLevel("WARN"), ValueFailure);
  // A rejected name leaves the earlier level in force.
  EXPECT_EQ(l.level(), NOTICE);
}

// A value whose formatting is counted: a suppressed call must never format it.
struct Counted {
  // Points at the counter of the test, so copies of the value still count in one place.
  int* formatted;
};

}  // namespace
}  // namespace vdc::logging::test

template <>
struct fmt::formatter<vdc::logging::test::Counted> : fmt::formatter<std::string_view> {
  auto format(const vdc::logging::test::Counted& c, fmt::format_context& ctx) const {
    // The counter is reached through a pointer, which lets this const method change it.
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace vdc::logging::test {
namespace {

TEST_F(LevelMethods, SuppressedCallsFormatNothing) {
  addStringHandler(WARNING);
  int formatted = 0;
  logger().debug("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  EXPECT_FALSE(logger().isEnabledFor(INFO));
  // The root level alone does not decide: no handler takes INFO either.
  logger().setLevel(SECRET);
  EXPECT_FALSE(logger().isEnabledFor(INFO));
  logger().warning("{}", Counted{&formatted});
  // Shows that the counter does move, so the zero above means that nothing was formatted.
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(out.str(), "counted\n");
}

TEST_F(LevelMethods, EnabledLevelFollowsHandlerAndLoggerChanges) {
  auto handler = addStringHandler(WARNING);
  EXPECT_FALSE(logger().isEnabledFor(DEBUG));
  handler->setLevel(DEBUG);
  logger().setLevel(DEBUG);
  remove_all_handlers(HandlerKind::Stream, std::string("vesk_stderr_handler"));
  EXPECT_TRUE(logger().isEnabledFor(DEBUG));
  Logger& child = get_logger("levels.child");
  EXPECT_TRUE(child.isEnabledFor(DEBUG));
  child.setLevel(ERROR);
  // The logger's own level stops the warning, although the handler on the root would take it.
  EXPECT_FALSE(child.isEnabledFor(WARNING));
  // The root level stays at DEBUG, so from here only the last resort's threshold holds NOTICE
  // back.
  logger().removeHandler(handler.get());
  // Without any handler the last resort shows WARNING and above.
  EXPECT_FALSE(logger().isEnabledFor(NOTICE));
  EXPECT_TRUE(logger().isEnabledFor(WARNING));
}

TEST_F(LevelMethods, ChildLoggersInheritAndPropagate) {
  addStringHandler(NOTSET, "%(name)s %(message)s");
  Logger& deep = get_logger("a.b.c");
  Logger& middle = get_logger("a");
  // The deep logger was made before "a", so creating "a" has to re-link it. No logger "a.b" was
  // requested, and the parent is the nearest one that was.
  EXPECT_EQ(deep.parent(), &middle);
  EXPECT_EQ(middle.parent(), &logger());
  middle.setLevel(ERROR);
  EXPECT_EQ(deep.getEffectiveLevel(), ERROR);
  deep.warning("hidden");
  deep.error("shown");
  EXPECT_EQ(out.str(), "a.b.c shown\n");
  EXPECT_EQ(&get_logger("a.b.c"), &deep);
  EXPECT_EQ(&get_logger(), &logger());
  EXPECT_EQ(&get_logger("root"), &logger());
}

TEST(Singleton, LaterConstructionsReturnTheFirstInstance) {
  logger();  // the library makes its instances when loaded
  // The instance already exists, so the argument 10 is ignored and the minimum length stays at 6.
  auto again = SecretFilter::instance(10);
  EXPECT_EQ(again.get(), &secret_filter());
  EXPECT_EQ(again->min_length(), 6);
  EXPECT_EQ(ContextFilter::instance(Value::map({{"k", "v"}})).get(), &context_filter());
  EXPECT_EQ(context_filter().filter_dict().asMap().size(), 0u);
}

}  // namespace
}  // namespace vdc::logging::test
