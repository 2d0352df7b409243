/*
 * Pins down the observable behaviour of the dynamic Value type and of the escaping helpers, the
 * float formatter and the generator used with it. Text forms are checked from tables: a row's
 * value is rendered by its own methods and through fmt, and the results must agree. Floats are
 * compared with a reference layout written out here, over chosen edge values and a seeded random
 * set. The remaining tests cover truth, equality, sharing, map order, destruction, failure kinds
 * and lazy production, with some const rules checked at compile time. No test leaves state behind
 * for another.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>  // brings std::quoted, which a std::string argument must not reach
#include <limits>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/generator.h"
#include "common/value.h"
#include "support/values.h"

namespace vdc {
namespace {

// The two forms differ for a text at the top level alone: a text inside a list or map is quoted in
// both, so the list row expects 'a' with its quotes even as plain text.
struct TextFormCase {
  const char* name;
  Value value;
  std::string plain;
  std::string quoted;
};

TEST(ValueTextForms, PlainAndQuotedFollowTheConventions) {
  const std::vector<TextFormCase> cases = {
      {"null", Value(), "None", "None"},
      {"true", Value(true), "True", "True"},
      {"false", Value(false), "False", "False"},
      {"int", Value(42), "42", "42"},
      {"negative", Value(-7), "-7", "-7"},
      {"whole float", Value(5.0), "5.0", "5.0"},
      {"fraction", Value(2.5), "2.5", "2.5"},
      {"small float", Value(0.0001), "0.0001", "0.0001"},
      {"tiny float", Value(0.00001), "1e-05", "1e-05"},
      {"big float", Value(1e16), "1e+16", "1e+16"},
      {"large whole float", Value(1234567.0), "1234567.0", "1234567.0"},
      {"third", Value(1.0 / 3), "0.3333333333333333", "0.3333333333333333"},
      {"text", Value("pc01"), "pc01", "'pc01'"},
      {"empty text", Value(""), "", "''"},
      {"single quote", Value("it's"), "it's", "\"it's\""},
      {"both quotes", Value("it's \"x\""), "it's \"x\"", "'it\\'s \"x\"'"},
      {"backslash and newline", Value("a\\b\nc"), "a\\b\nc", "'a\\\\b\\nc'"},
      {"control characters", Value("a\tb\r\x01\x7f"), "a\tb\r\x01\x7f", "'a\\tb\\r\\x01\\x7f'"},
      {"umlaut", Value("Schüler"), "Schüler", "'Schüler'"},
      {"list", Value::list({"a", 1, Value(), true}), "['a', 1, None, True]", "['a', 1, None, True]"},
      {"nested", Value::map({{"id", "pc"}, {"groups", Value::list({"g1", Value::map({{"x", 2.0}})})}}),
       "{'id': 'pc', 'groups': ['g1', {'x': 2.0}]}", "{'id': 'pc', 'groups': ['g1', {'x': 2.0}]}"},
      {"empty containers", Value::list({Value::newList(), Value::newMap()}), "[[], {}]", "[[], {}]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.plainText(), c.plain) << c.name;
    EXPECT_EQ(c.value.quotedText(), c.quoted) << c.name;
    EXPECT_EQ(fmt::format("{}", c.value), c.plain) << c.name;
    EXPECT_EQ(fmt::format("{:r}", c.value), c.quoted) << c.name;
    if (c.value.isString()) {
      // A text quoted without building a Value reads exactly the same.
      EXPECT_EQ(fmt::format("{:r}", quoted(c.value.asString())), c.quoted) << c.name;
      // The wrapper reads quoted under either specifier, whereas {} on a Value gives the plain
      // form.
      EXPECT_EQ(fmt::format("{}", quoted(c.value.asString())), c.quoted) << c.name;
    }
  }
}

// Texts from the directory or the server that could end a line or steer a
// terminal: escaped alike in the quoted form and in escapeControls.
TEST(ValueTextForms, ControlCharactersAreEscaped) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  // The C0 row gives its length, 10, because the text holds a zero byte that would otherwise end
  // it early. U+009B, two bytes in UTF-8, and a lone byte 9b both come out as \x9b, so the escaped
  // form does not tell them apart.
  const std::vector<Case> cases = {
      {"forged line", "pc9\n[3] [2024-03-05 14:07:09.042] [directory-connector] x", "pc9\\n[3] [2024-03-05 14:07:09.042] [directory-connector] x"},
      {"C0 and DEL", std::string("a\tb\r\x1b[2J\x00\x7f", 10), "a\\tb\\r\\x1b[2J\\x00\\x7f"},
      {"C1 CSI and NEL", "a\u009b1Ab\u0085c", "a\\x9b1Ab\\x85c"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"bytes that are no UTF-8", "a\x9b\xff\xc3", "a\\x9b\\xff\\xc3"},
      {"printable text beyond ASCII stays", "Schüler € \u00a0 \U0001F600", "Schüler € \u00a0 \U0001F600"},
      {"backslashes and quotes stay", "a\\n 'b' \"c\"", "a\\n 'b' \"c\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escapeControls(c.text), c.escaped) << c.name;
    // The quoted form escapes the same characters, and adds its quotes.
    const std::string quoted = quoteText(c.text);
    // Nothing is left to escape after quoting. This also needs escapeControls to leave backslashes
    // alone, or it would double those that quoteText wrote.
    EXPECT_EQ(escapeControls(quoted), quoted) << c.name;
    // Quoting doubles backslashes and picks its quote mark by the content, so the simple form with
    // single quotes around it holds just for texts without these characters.
    if (c.text.find_first_of("'\"\\") == std::string::npos) {
      EXPECT_EQ(quoted, "'" + c.escaped + "'") << c.name;
    }
    // Escaping twice changes nothing more.
    EXPECT_EQ(escapeControls(c.escaped), c.escaped) << c.name;
  }
}

// The arguments of formatEscaped are escaped, its own text is not.
TEST(ValueTextForms, FormatEscapedLeavesTheFormatTextAlone) {
  const std::string value = "x\ny";
  // The width counts escaped characters: a, tab, b becomes four characters and fills {:>4} with no
  // blank, while padding first would have added one. The {:r} argument keeps a single backslash,
  // so what is already escaped is not escaped again.
  EXPECT_EQ(formatEscaped("{}\n{} {:r} {} {:>4}|{}", value, Value(value), Value(value), 42, "a\tb", Value::list({value})),
            "x\\ny\nx\\ny 'x\\ny' 42 a\\tb|['x\\ny']");
}

// Python's repr of a float, laid out digit by digit from the shortest
// round-trip form: the reference the text form of a double must match.
std::string pythonRepr(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Shortest round-trip digits in scientific form, then laid out the way
  // Python's repr does: fixed notation for exponents -4 to 15, else scientific.
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double. It
  // adds no terminating zero, so the text ends at res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  const auto ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  const int exponent = std::stoi(sci.substr(ePos + 1));
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  if (exponent >= -4 && exponent < 16) {
    // For 0.0001 the digits are "1" and the exponent is -4: "0.", three zeros, then "1".
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // The exponent plus one is the number of digits before the point. 1e15 has one digit and
      // needs 16, so 15 zeros and ".0" follow; 2.5 has the digits "25" and needs one, which gives
      // "2", the point and "5".
      const auto intLen = static_cast<std::size_t>(exponent + 1);
      if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, intLen);
        out += '.';
        out += digits.substr(intLen);
      }
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    char expBuf[16];
    // The exponent has a sign and at least two digits, as in 1e-05, and grows to three for 5e-324.
    std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += expBuf;
  }
  return out;
}

TEST(ValueTextForms, FloatsReadAsPythonWritesThem) {
  std::mt19937_64 random(20270104);
  // The list sits on the edges of the layout: 1e-4 and 9999999999999998.0, the largest double
  // below 1e16, are still fixed, 1e-5 and 1e16 are scientific. Negative zero, the smallest and
  // largest finite magnitudes and the infinities are added.
  std::vector<double> values = {0.0, -0.0, 1.0, -2.5, 1e15, 1e16, 9999999999999998.0, 1e-4, 1e-5, 0.1 + 0.2,
                                123456789012345678.0, 1e22, 5e-324, 1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (int i = 0; i < 200000; ++i) {
    // Any bit pattern, and numbers of the sizes settings and answers hold.
    const std::uint64_t bits = random();
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (!std::isnan(any)) values.push_back(any);
    // Shifting by 11 leaves 53 bits, which a double holds exactly; they are then scaled by a power
    // of two from -60 to 59.
    values.push_back(std::ldexp(static_cast<double>(random() >> 11), static_cast<int>(random() % 120) - 60));
    values.push_back(static_cast<double>(static_cast<std::int64_t>(random() >> 20)) / 1000.0);
  }
  for (const double d : values) ASSERT_EQ(floatText(d), pythonRepr(d)) << std::hexfloat << d;
  EXPECT_EQ(floatText(std::nan("")), "nan");
  EXPECT_EQ(floatText(-std::nan("")), "nan");
}

TEST(ValueTruth, FalseValuesAreTheConventionalOnes) {
  for (const Value& v : {Value(), Value(false), Value(0), Value(0.0), Value(""), Value::newList(), Value::newMap()})
    EXPECT_FALSE(v.truthy()) << v.quotedText();
  // Emptiness decides for containers, not their content: a list holding None is true.
  for (const Value& v : {Value(true), Value(1), Value(-1), Value(0.5), Value(" "), Value::list({Value()}),
                         Value::map({{"a", Value()}})})
    EXPECT_TRUE(v.truthy()) << v.quotedText();
}

TEST(ValueSemantics, ContainersAreSharedUntilCloned) {
  Value branch = Value::map({{"a", 1}});
  Value alias = branch;
  alias.mutableMap().set("b", 2);
  EXPECT_EQ(branch.quotedText(), "{'a': 1, 'b': 2}");
  Value copy = branch.clone();
  copy.mutableMap().set("c", 3);
  EXPECT_FALSE(branch.contains("c"));
}

TEST(ValueSemantics, MapKeepsInsertionOrderAcrossIndexThreshold) {
  Map m;
  for (int i = 30; i > 0; --i) m.set("k" + std::to_string(i), i);
  m.set("k15", 0);  // an existing key keeps its place
  EXPECT_EQ(m.keys().front(), "k30");
  EXPECT_EQ(m.keys()[15], "k15");
  EXPECT_EQ(m.at("k15"), Value(0));
  // Removing the first key moves the rest forward, so the lookups after it show that k1 and k2 are
  // still found at their new places.
  EXPECT_TRUE(m.erase("k30"));
  EXPECT_EQ(m.keys().front(), "k29");
  EXPECT_EQ(m.at("k1"), Value(1));
  EXPECT_EQ(m.pop("k2"), Value(2));
  EXPECT_FALSE(m.contains("k2"));
  EXPECT_THROW(m.at("missing"), KeyFailure);
}

// Numbers and booleans compare by amount, also inside lists. None and the empty text are both
// false yet not equal, and maps compare equal whatever their insertion order.
TEST(ValueSemantics, EqualityIsNumericAcrossKinds) {
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_EQ(Value(true), Value(1));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value() == Value(""));
  EXPECT_EQ(Value::list({1, "a"}), Value::list({1.0, "a"}));
  EXPECT_EQ(Value::map({{"a", 1}, {"b", 2}}), Value::map({{"b", 2}, {"a", 1}}));
}

// A deep value goes without using a stack frame per level, also when a part
// of it is still held elsewhere, which then stays whole.
TEST(ValueSemantics, DestroysDeepValuesWithoutRecursion) {
  constexpr std::size_t kDeep = 200000;
  Value kept;
  test::deepChain(kDeep, "leaf", [&](std::size_t level, const Value& container) {
    if (level == kDeep / 2) kept = container;
  });
  std::size_t depth = 0;
  for (Value walk = kept; walk.isList() || walk.isMap(); ++depth) {
    // The child is copied out before walk is overwritten, because the subscript refers into the
    // container that walk holds.
    const Value next = walk.isList() ? walk[0] : walk["k"];
    walk = next;
  }
  EXPECT_EQ(depth, kDeep / 2);
}

// A const Value only reads what it holds; a change needs a named accessor of a non-const Value.
template <typename V>
concept ChangesInPlace = requires(V v) { v.mutableList(); } || requires(V v) { v.mutableMap(); };
static_assert(!ChangesInPlace<const Value&>);
static_assert(ChangesInPlace<Value&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().asList()), const List&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>().asMap()), const Map&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>()["key"]), const Value&>);
static_assert(std::is_same_v<decltype(std::declval<const Value&>()[0]), const Value&>);

// Reading a missing key through [] fails even on a non-const map and does not insert it, unlike
// std::map. The list has one element, so index 1 is the first one past its end.
TEST(ValueAccess, FailuresHaveTheirKinds) {
  Value m = Value::map({{"a", Value::list({1})}});
  EXPECT_THROW(m["b"], KeyFailure);
  EXPECT_THROW(m["a"][1], IndexFailure);
  EXPECT_THROW(m["a"].asString(), TypeFailure);
  try {
    m["missing"];
  } catch (const Failure& f) {
    EXPECT_EQ(describeFailure(f), "KeyError: 'missing'");
  }
}

// The coroutine keeps a reference to trace, so the caller's vector must outlive the generator.
Generator<int> countTo(int n, std::vector<std::string>& trace) {
  trace.push_back("start");
  for (int i = 1; i <= n; ++i) {
    trace.push_back("make " + std::to_string(i));
    co_yield i;
  }
  trace.push_back("end");
}

TEST(GeneratorTest, ProducesLazilyAndInOrder) {
  std::vector<std::string> trace;
  auto gen = countTo(2, trace);
  EXPECT_TRUE(trace.empty());  // nothing runs before the first pull
  std::vector<int> got;
  for (int v : gen) {
    trace.push_back("take " + std::to_string(v));
    got.push_back(v);
  }
  EXPECT_EQ(got, (std::vector<int>{1, 2}));
  // Make and take alternate, which shows that a value is produced when the loop asks for it; "end"
  // comes from the pull that finds nothing more.
  EXPECT_EQ(trace, (std::vector<std::string>{"start", "make 1", "take 1", "make 2", "take 2", "end"}));
}

Generator<int> failsAfterOne() {
  co_yield 1;
  throw ValueFailure("broken");
}

TEST(GeneratorTest, ProducerFailurePassesToConsumer) {
  auto gen = failsAfterOne();
  EXPECT_EQ(gen.next(), 1);
  EXPECT_THROW(gen.next(), ValueFailure);
}

}  // namespace
}  // namespace vdc
