// The brake on mass clean-up: the forms the setting takes and what it allows.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::settings {
namespace {

// The value is wrapped as the settings file would hold it. A null value therefore stays a key that
// is present, which differs from the empty map in the next test.
AbsentClientLimit limitOf(const Value& setting) {
  return AbsentClientLimit::fromBehaviour(Value::map({{"max_absent_clients", setting}}));
}

// Without a limit even the loss of all clients, 1000 of 1000, is allowed. That is the opposite of
// a limit of 0, which forbids the first one.
TEST(AbsentClientLimit, AbsentOrNullMeansNoLimit) {
  EXPECT_FALSE(AbsentClientLimit::fromBehaviour(Value::newMap()).isSet());
  EXPECT_FALSE(limitOf(Value()).isSet());
  EXPECT_FALSE(limitOf(Value()).isExceededBy(1000, 1000));
}

TEST(AbsentClientLimit, NumbersAndPercentagesOfTheServersClients) {
  struct Case {
    Value setting;
    std::size_t absent, serverClients;
    bool exceeded;
  };
  // The limit itself is still allowed and only more than it exceeds: 10% of 10 is 1, so 1 passes
  // and 2 does not, and 12.5% of 8 is exactly 1 as well. With no clients on the server, 50% allows
  // 0, and 0 absent does not exceed it.
  const Case cases[] = {
      {0, 0, 10, false},         {0, 1, 10, true},           {5, 5, 10, false},
      {5, 6, 10, true},          {"10%", 1, 10, false},      {"10%", 2, 10, true},
      {"12.5%", 1, 8, false},    {"12.5%", 2, 8, true},      {"0%", 1, 100, true},
      {"100%", 100, 100, false}, {"50%", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.quotedText() + " " + std::to_string(c.absent) + "/" + std::to_string(c.serverClients));
    EXPECT_EQ(limitOf(c.setting).isExceededBy(c.absent, c.serverClients), c.exceeded);
  }
}

TEST(AbsentClientLimit, MalformedValuesAreRefusedNamingTheKeyAndTheForm) {
  // Texts are not trimmed, so " 10%" is refused. A truth value is not taken as the number 1, nor
  // is 2.5 rounded.
  const std::pair<Value, const char*> cases[] = {
      {-1, "a negative number"},      {"150%", "a percentage above 100"},
      {"ten", "a text that is neither"}, {"%", "a text that is neither"},
      {" 10%", "a text that is neither"}, {"1.2.3%", "a text that is neither"},
      {"-5%", "a text that is neither"}, {2.5, "a number with a fraction"},
      {true, "a truth value"},         {Value::list({1}), "a list"},
  };
  for (const auto& [setting, form] : cases) {
    SCOPED_TRACE(setting.quotedText());
    try {
      limitOf(setting);
      ADD_FAILURE() << "accepted";
    } catch (const ValueFailure& e) {
      const std::string message = e.what();
      // The start names the key and the accepted form, the end says what was given; the wording
      // between them is left open.
      EXPECT_TRUE(message.starts_with("behaviour.max_absent_clients must be a whole number")) << message;
      EXPECT_TRUE(message.ends_with(std::string("got ") + form)) << message;
    }
  }
}

}  // namespace
}  // namespace vdc::settings

namespace vdc::settings {
namespace {

TEST(AbsentClientLimit, TheCommandLinesTextOfDigitsIsANumber) {
  // The command line delivers texts, so "3" has to act as the number 3: three absent clients pass
  // and four do not. The second argument is the name under which errors report the setting.
  const AbsentClientLimit limit = AbsentClientLimit::fromValue(Value("3"), "--max-absent-clients");
  EXPECT_EQ(limit.text(), "3");
  EXPECT_FALSE(limit.isExceededBy(3, 100));
  EXPECT_TRUE(limit.isExceededBy(4, 100));
  try {
    AbsentClientLimit::fromValue(Value("lots"), "--max-absent-clients");
    ADD_FAILURE() << "accepted";
  } catch (const ValueFailure& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("--max-absent-clients must be a whole number")) << e.what();
  }
}

// The first number is the entries found now, the second those known before. From 100 to 80 is a
// fall of exactly 20% and passes; 79 is past it. Growth never exceeds the limit, and neither does
// 0 after 0.
TEST(EntryDropLimit, ASharePastWhichTheEntriesFell) {
  const EntryDropLimit limit = EntryDropLimit::fromValue(Value("20%"), "behaviour.max_entry_drop");
  EXPECT_TRUE(limit.isSet());
  EXPECT_FALSE(limit.isExceededBy(80, 100));
  EXPECT_TRUE(limit.isExceededBy(79, 100));
  EXPECT_FALSE(limit.isExceededBy(120, 100));
  EXPECT_FALSE(limit.isExceededBy(0, 0)) << "nothing known before";
  EXPECT_FALSE(EntryDropLimit::fromValue(Value(), "x").isSet());
  // Unlike the limit on absent clients, this one takes no plain numbers: 20 and "20" are refused
  // for want of the percent sign.
  for (const Value& bad : {Value(20), Value("20"), Value("120%"), Value(true)}) {
    SCOPED_TRACE(bad.quotedText());
    try {
      EntryDropLimit::fromValue(bad, "behaviour.max_entry_drop");
      ADD_FAILURE() << "accepted";
    } catch (const ValueFailure& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("behaviour.max_entry_drop must be a percentage")) << e.what();
    }
  }
}

TEST(ScopeSettings, SearchBasesAndExclusions) {
  // Wraps the directory branch in a small settings tree with a client id mapping, and returns its
  // directory part by value, so the result outlives the temporary settings.
  const auto directoryOf = [](const Value& branch) {
    return readSettings(Value::map({{"directory", branch}, {"behaviour", Value::newMap()},
                                    {"mapping", Value::map({{"client", Value::map({{"id", "cn"}})}})}}))
        .directory;
  };
  const DirectorySettings one = directoryOf(Value::map({{"search_base", "dc=x"}}));
  // A single text is read as a list of one, so code that walks the search bases needs no special
  // case.
  EXPECT_EQ(one.searchBases.get(), std::vector<std::string>{"dc=x"});
  EXPECT_TRUE(one.exclude.get().empty());
  const DirectorySettings two =
      directoryOf(Value::map({{"search_base", Value::list({"ou=a,dc=x", "ou=b,dc=x"})}, {"exclude", "ou=c,dc=x"}}));
  // With several bases, the single `searchBase` is the first of the list.
  EXPECT_EQ(two.searchBase.get(), "ou=a,dc=x");
  EXPECT_EQ(two.searchBases.get().size(), 2u);
  EXPECT_EQ(two.exclude.get(), std::vector<std::string>{"ou=c,dc=x"});
  // An empty list has the right type but no usable value, hence ValueFailure; the number 5 in the
  // next check is of the wrong type, hence TypeFailure.
  EXPECT_THROW(directoryOf(Value::map({{"search_base", Value::newList()}})).searchBase.get(), ValueFailure);
  EXPECT_THROW(directoryOf(Value::map({{"search_base", "dc=x"}, {"exclude", 5}})).exclude.get(), TypeFailure);
}

}  // namespace
}  // namespace vdc::settings
