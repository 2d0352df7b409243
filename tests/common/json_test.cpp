/*
 * Checks both directions of the JSON code: parseJson turns text into a Value or throws
 * ValueFailure, and toJsonText turns a Value back into text with non-ASCII characters escaped.
 * Parse results are often compared through quotedText, which shows member order and the difference
 * between whole numbers and floats in a single string. parseJsonStreamingList passes the items of
 * one list to a callback and returns the remainder, with a null Value as its refusal.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/failures.h"
#include "support/values.h"

namespace vdc {
namespace {

TEST(JsonParse, BuildsValuesKeepingMemberOrder) {
  const Value v = parseJson(R"({"z": 1, "a": [true, false, null, -2, 2.5, 1e3, "x"], "m": {"k": {}}, "e": []})");
  EXPECT_EQ(v.asMap().keys(), (std::vector<std::string>{"z", "a", "m", "e"}));
  // The exponent alone makes a number a float: 1e3 comes out as 1000.0, while -2 stays a whole
  // number.
  EXPECT_EQ(v.quotedText(), "{'z': 1, 'a': [True, False, None, -2, 2.5, 1000.0, 'x'], 'm': {'k': {}}, 'e': []}");
  EXPECT_TRUE(v["a"][3].isInt());
  EXPECT_TRUE(v["a"][5].isFloat());
}

TEST(JsonParse, TextsAndNumbersAtTheEdges) {
  struct Case {
    const char* json;
    Value expected;
  };
  // The number rows sit on the borders of a signed 64-bit integer. 9223372036854775807 and
  // -9223372036854775808 still fit and stay whole numbers; 18446744073709551615 does not fit and
  // falls back to a float instead of failing or wrapping.
  const std::vector<Case> cases = {
      {R"("\u00e4\u00C4")", Value("äÄ")},
      {R"("\ud83d\ude00")", Value("\xF0\x9F\x98\x80")},
      {"\"\xF0\x9F\x98\x80 raw\"", Value("\xF0\x9F\x98\x80 raw")},
      {R"("a\/b\\c\"d\n\t")", Value("a/b\\c\"d\n\t")},
      {"9223372036854775807", Value(9223372036854775807LL)},
      {"-9223372036854775808", Value(static_cast<long long>(INT64_MIN))},
      {"18446744073709551615", Value(18446744073709551615.0)},
      {"  [ ]  ", Value::newList()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Value v = parseJson(c.json);
    EXPECT_EQ(v, c.expected);
    // Equality of Values ignores the number kind, so 1 equals 1.0. Without the type check a whole
    // number parsed as a float could pass.
    EXPECT_EQ(v.type(), c.expected.type());
  }
}

TEST(JsonParse, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  // The second "a" overwrites the value in the slot of the first, so the result starts with 'a': 3
  // and not with 'b'.
  const Value v = parseJson(R"({"a": 1, "b": 2, "a": 3})");
  EXPECT_EQ(v.quotedText(), "{'a': 3, 'b': 2}");
}

TEST(JsonParse, RefusesTextThatIsNotJson) {
  // Besides empty and foreign text, the list covers an object left open, text after a complete
  // value, single quotes, a missing colon, and a string in which \xC3 announces a two-byte
  // character but \x28 cannot continue it.
  for (const std::string bad : {"", "   ", "<html><body>502 Bad Gateway</body></html>", "{\"a\": 1", "[1, 2] x",
                                "{'a': 1}", "\"\xC3\x28\"", "NaN", "{\"a\" 1}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(parseJson(bad), ValueFailure);
  }
}

TEST(JsonParse, RefusesTextNestedDeeperThanTheLimit) {
  constexpr std::size_t kDeep = 200000;
  const std::string open(kDeep, '['), close(kDeep, ']');
  std::string objects;
  for (std::size_t i = 0; i < kDeep; ++i) objects += "{\"a\": ";
  objects += "1" + std::string(kDeep, '}');
  // Depth has to be counted for lists, for objects and for lists below a member. The last entry
  // never closes its brackets, so the limit must be reported on the way down, before the missing
  // end is noticed.
  for (const std::string& deep : {open + close, "{\"result\": " + open + close + ", \"error\": null}",
                                  "{\"result\": null, \"error\": " + open + close + "}", objects, open}) {
    // The texts run to hundreds of thousands of characters, so a failure shows just the start.
    SCOPED_TRACE(deep.substr(0, 20));
    try {
      parseJson(deep);
      ADD_FAILURE() << "accepted";
    } catch (const ValueFailure& e) {
      // The limit is part of the expected wording here, whereas the next test takes it from
      // MAX_VALUE_NESTING; a changed limit has to be carried into this string by hand.
      EXPECT_STREQ(e.what(), "Invalid JSON text: nested deeper than 512 levels");
    }
  }
}

TEST(JsonParse, AcceptsNestingUpToTheLimit) {
  const std::size_t limit = MAX_VALUE_NESTING;
  const Value v = parseJson(std::string(limit, '[') + std::string(limit, ']'));
  // Nested lists without items need no separators, so each level costs two brackets: three levels
  // give "[[[]]]", 6 characters.
  EXPECT_EQ(toJsonText(v).size(), 2 * limit);
  EXPECT_THROW(parseJson(std::string(limit + 1, '[') + std::string(limit + 1, ']')), ValueFailure);
}

TEST(JsonStreamingList, HandsOverEachItemOfTheMemberAsItIsRead) {
  std::vector<std::string> items;
  // Just the outermost "result" is streamed. The same name inside an item or below "id" is
  // ordinary data and arrives whole, and the streamed member stays in the remainder as an empty
  // list at its old place.
  const Value rest = parseJsonStreamingList(
      R"({"error": null, "result": [1, {"result": [2]}, "x", [], [[3]]], "id": {"result": []}})", "result",
      [&](Value item) { items.push_back(item.quotedText()); });
  EXPECT_EQ(items, (std::vector<std::string>{"1", "{'result': [2]}", "'x'", "[]", "[[3]]"}));
  EXPECT_EQ(rest.quotedText(), "{'error': None, 'result': [], 'id': {'result': []}}");
}

TEST(JsonStreamingList, DeclinesAnythingButAnObjectWithTheMemberAsOneList) {
  for (const char* text : {R"([1])", R"({"result": 5})", R"({"error": null})", R"({"result": [1], "result": [2]})",
                           R"({"result": [1])", "not json"}) {
    SCOPED_TRACE(text);
    // Refusal is a null Value even for text that is no JSON, where parseJson would throw. The
    // callback drops its items, so this does not settle whether some were handed over before the
    // refusal, as could happen with the repeated or unclosed list.
    EXPECT_TRUE(parseJsonStreamingList(text, "result", [](Value) {}).isNull());
  }
}

TEST(JsonWrite, WireFormSeparatorsAndEscapes) {
  struct Case {
    const char* name;
    Value value;
    const char* json;
  };
  const std::vector<Case> cases = {
      {"action", Value::map({{"method", "backend_info"}, {"id", 1}, {"params", Value::newList()}}),
       R"({"method": "backend_info", "id": 1, "params": []})"},
      {"nested", Value::list({Value(), true, false, Value::map({}), Value::list({1, 2.5})}),
       R"([null, true, false, {}, [1, 2.5]])"},
      {"whole float", Value(5.0), "5.0"},
      {"floats as written back", Value::list({1e16, 1.5e-05, 0.1, -0.0, 123456789012345.6, 1e22}),
       "[1e+16, 1.5e-05, 0.1, -0.0, 123456789012345.6, 1e+22]"},
      {"non-finite floats", Value::list({std::nan(""), HUGE_VAL, -HUGE_VAL}), "[NaN, Infinity, -Infinity]"},
      {"quote and backslash", Value("a\"b\\c"), R"("a\"b\\c")"},
      {"named controls", Value("\n\r\t\b\f"), R"("\n\r\t\b\f")"},
      {"other controls", Value(std::string("\x01\x1f\x00", 3)), R"("\u0001\u001f\u0000")"},
      {"slash stays, DEL escaped", Value("a/b\x7f~"), R"("a/b\u007f~")"},
      {"umlaut lower-case hex", Value("ä Ä é"), R"("\u00e4 \u00c4 \u00e9")"},
      {"three-byte", Value("€"), R"("\u20ac")"},
      {"surrogate pair", Value("\xF0\x9F\x98\x80"), R"("\ud83d\ude00")"},
      {"highest code point", Value("\xF4\x8F\xBF\xBF"), R"("\udbff\udfff")"},
      {"key escaped too", Value::map({{"ä", 1}}), R"({"\u00e4": 1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(toJsonText(c.value), c.json);
  }
}

TEST(JsonWrite, RefusesTextsThatAreNotUtf8) {
  // In order: a wrong continuation byte, a character cut short, an overlong form of "/", an
  // encoded surrogate, a code point above U+10FFFF, and a byte that UTF-8 never uses.
  for (const std::string bad : {"\xC3\x28", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF5\x80\x80\x80", "\xFF"}) {
    EXPECT_THROW(toJsonText(Value(bad)), ValueFailure);
  }
  // The message says where, but never shows the text: it may be a one-time password.
  try {
    toJsonText(Value::map({{"oneTimePassword", "s3cr\xFFt"}}));
    ADD_FAILURE() << "no failure";
  } catch (const ValueFailure& e) {
    // Positions count from one: four good bytes precede \xFF, which makes it byte 5.
    EXPECT_STREQ(e.what(), "Text is not valid UTF-8 (at byte 5 of 6)");
  }
}

// Values built in code have no nesting limit; writing them must not recurse.
TEST(JsonWrite, WritesDeepValuesBuiltInCode) {
  constexpr std::size_t kDeep = 200000;
  const Value deep = test::deepChain(kDeep, Value::list({1, "a"}));
  const std::string json = toJsonText(deep);
  EXPECT_TRUE(json.starts_with("[{\"k\": [{\"k\": [")) << json.substr(0, 40);
  EXPECT_NE(json.find("[{\"k\": [1, \"a\"]}]}]}]"), std::string::npos);
  // A list takes "[]", a map "{\"k\": }", and the innermost list 8 characters.
  EXPECT_EQ(json.size(), kDeep / 2 * 2 + kDeep / 2 * 7 + 8);
  const std::string quoted = deep.quotedText();
  EXPECT_TRUE(quoted.starts_with("[{'k': [{'k': [")) << quoted.substr(0, 40);
  EXPECT_NE(quoted.find("[{'k': [1, 'a']}]}]}]"), std::string::npos);
  // Both forms have the same length because they differ just in the quote character; with 200000
  // levels that is 200000 + 700000 + 8 = 900008 characters.
  EXPECT_EQ(quoted.size(), json.size());
  EXPECT_EQ(deep.plainText(), quoted);
}

TEST(JsonWrite, ReadsBackAsTheSameValue) {
  const Value v = Value::map({{"text", "ä\xF0\x9F\x98\x80\"\\/\n"}, {"list", Value::list({1, -0.5, Value()})}});
  // The comparison treats 1 and 1.0 as equal, so this checks content, not number kinds.
  EXPECT_EQ(parseJson(toJsonText(v)), v);
}

}  // namespace
}  // namespace vdc
