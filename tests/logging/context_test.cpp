/*
 * Checks the logging context, a map that belongs to the current thread, and the filter that
 * decides by it which records pass. `LogContext` swaps the map in and out. While a record is
 * logged, the logger's name is written into that map, and the formatter turns the map into the
 * context string. The filter is set from a map or parsed from text, and the tests tell passed from
 * rejected records by the collected output.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/failures.h"
#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

class Context : public LoggingTest {
 protected:
  void TearDown() override {
    // The flag is static and affects all formatters, so it is cleared even when a test stops
    // before its own reset.
    ContextSecretFormatter::logger_name_in_context_string = false;
    LoggingTest::TearDown();
  }
};

TEST_F(Context, ScopeSetsTheMapItselfAndRestoresOnEveryExit) {
  addStringHandler(NOTSET, "[%(contextstring)s] %(message)s");
  MapPtr before = context();
  Value run = Value::map({{"instance", "directory-connector"}});
  try {
    LogContext scope(run);
    // Compares pointers: the scope installs the caller's map itself, not a copy, which is why the
    // logger's name turns up in `run`.
    EXPECT_EQ(context(), run.mapPtr());
    logger().warning("inside");
    // The filter wrote the logger's name into the very map that was set.
    EXPECT_EQ(run.asMap().keys(), (std::vector<std::string>{"instance", "logger"}));
    EXPECT_EQ(run["logger"], Value("root"));
    {
      // The scope needs a name to live until the closing brace; a discarded temporary would
      // restore the outer context at once.
      auto inner = log_context(Value::map({{"instance", "inner"}}));
      logger().warning("nested");
    }
    EXPECT_EQ(context(), run.mapPtr());
    throw Failure("leave by a failure");
  } catch (const Failure&) {
  }
  EXPECT_EQ(context(), before);
  {
    // A list can't serve as context, so the scope changes nothing and has nothing to undo.
    LogContext notAMap(Value::list({"a"}));
    EXPECT_EQ(context(), before);
  }
  EXPECT_EQ(context(), before);
  EXPECT_EQ(out.str(), "[directory-connector] inside\n[inner] nested\n");
}

TEST_F(Context, LoggerNameJoinsTheContextStringWhenAsked) {
  auto handler = addStringHandler(NOTSET, "[%(contextstring)s] %(message)s");
  LogContext scope(Value::map({{"instance", "directory-connector"}}));
  ContextSecretFormatter::logger_name_in_context_string = true;
  logger().warning("shared flag");
  ContextSecretFormatter::logger_name_in_context_string = false;
  // The override on one formatter works while the shared flag is off.
  std::dynamic_pointer_cast<ContextSecretFormatter>(handler->formatter())->logger_name_in_context_string_override = true;
  get_logger("ctx.child").warning("own flag");
  EXPECT_EQ(out.str(), "[directory-connector,root] shared flag\n[directory-connector,ctx.child] own flag\n");
}

TEST_F(Context, EachThreadHasItsOwnContext) {
  LogContext scope(Value::map({{"instance", "main"}}));
  // Holding the map by shared pointer keeps it readable after the worker's scope and thread have
  // ended.
  MapPtr seen;
  std::thread other([&] {
    LogContext mine(Value::map({{"instance", "worker"}}));
    seen = context();
  });
  other.join();
  EXPECT_EQ(seen->at("instance"), Value("worker"));
  EXPECT_EQ(context()->at("instance"), Value("main"));
}

TEST_F(Context, FilterLetsMatchingContextsPass) {
  addStringHandler(NOTSET);
  set_filter(Value::map({{"instance", "directory-connector"}}));
  // Without an "instance" in the context the record is rejected.
  logger().warning("outside any context");
  {
    LogContext scope(Value::map({{"instance", "directory-connector"}}));
    logger().warning("connector");
  }
  // A list accepts each of its values, so "a" and "b" pass and "c" doesn't.
  set_filter(Value::map({{"instance", Value::list({"a", "b"})}}));
  for (const char* instance : {"a", "b", "c"}) {
    LogContext scope(Value::map({{"instance", instance}}));
    logger().warning("instance {}", instance);
  }
  EXPECT_THROW(set_filter(Value("instance=a")), ValueFailure);
  EXPECT_EQ(context_filter().filter_dict(), Value::map({{"instance", Value::list({"a", "b"})}}));
  EXPECT_EQ(out.str(), "connector\ninstance a\ninstance b\n");
}

// Text is split at ";", then at "=", then at ",", and blanks are trimmed. Parts without exactly
// one "=" are skipped, here "bad" and "k=v=w". Empty values between commas are kept, and a
// repeated key takes its last value.
TEST_F(Context, FilterStrings) {
  struct Row {
    Value text;
    Value filter;
  };
  const Row rows[] = {
      {Value("instance = a, b ;x=y;bad;k=v=w"),
       Value::map({{"instance", Value::list({"a", "b"})}, {"x", Value::list({"y"})}})},
      {Value(""), Value::newMap()},
      {Value("bad"), Value::newMap()},
      {Value("k="), Value::map({{"k", Value::list({""})}})},
      {Value("k=a,,b"), Value::map({{"k", Value::list({"a", "", "b"})}})},
      {Value("k=a;k=b"), Value::map({{"k", Value::list({"b"})}})},
      {Value::list({"k=a", "j = b"}), Value::map({{"k", Value::list({"a"})}, {"j", Value::list({"b"})}})},
      {Value(), Value::newMap()},
  };
  for (const Row& row : rows) {
    set_filter_from_string(row.text);
    EXPECT_EQ(context_filter().filter_dict(), row.filter) << row.text.quotedText();
  }
  // Sets a known filter, so that the final comparison can show that neither failing call changed
  // it, not even the list whose first item is valid.
  set_filter_from_string(Value("k=kept"));
  EXPECT_THROW(set_filter_from_string(Value(5)), ValueFailure);
  EXPECT_THROW(set_filter_from_string(Value::list({"k=a", 3})), TypeFailure);
  EXPECT_EQ(context_filter().filter_dict(), Value::map({{"k", Value::list({"kept"})}}));
}

// The filter holds "" as an accepted value, but an empty value in the context counts as no match,
// so the record is dropped.
TEST_F(Context, AnEmptyAcceptedValueStillRejectsAnEmptyValue) {
  addStringHandler(NOTSET);
  set_filter_from_string(Value("k="));
  LogContext scope(Value::map({{"k", ""}}));
  logger().warning("rejected");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace vdc::logging::test
