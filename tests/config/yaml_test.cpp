// YAML 1.1 reading: scalar resolution, anchors, merge keys and bad documents.
#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "directoryconnector/config/yaml_document.h"

namespace vdc {
namespace {

// Checks the reading of YAML from single words, through resolvePlainScalar, up to whole documents,
// through parseYaml. Results are mostly compared by quotedText, which shows a nested value as one
// text and puts quotes around strings, so 12 and '12' stay apart. A number out of range is a
// ValueFailure when a scalar is resolved alone, but a YAMLFailure with file and line when it
// stands in a document. parse turns an absent document into an exception so that tests can index
// the result at once, while failureOf hands back the message of a refused text.
Value parse(const std::string& text) {
  auto doc = parseYaml(text, "test.yml");
  if (!doc) throw std::runtime_error("no document");
  return *doc;
}

// One row of a scalar table; an expected Value() stands for null.
struct ScalarCase {
  std::string text;
  Value expected;
};

TEST(YamlScalarTest, PlainScalarsFollowYaml11) {
  // Colons separate base-60 places: 190:20:30 is 190*3600 + 20*60 + 30 = 685230, and 1:60 stays a
  // text because 60 is no valid place. A leading 0 means octal, so 017 is 15 while 08 and 09 stay
  // texts. A float needs a dot, and its exponent a sign: 1.0e+3 is a number, 1e3 and 1.5e3 are
  // not. The smallest 64-bit value is written as a subtraction because its positive counterpart
  // does not fit a long long.
  const std::vector<ScalarCase> cases{
      {"yes", true},  {"Yes", true},    {"YES", true},    {"on", true},      {"On", true},     {"ON", true},
      {"true", true}, {"True", true},   {"TRUE", true},   {"no", false},     {"No", false},    {"NO", false},
      {"off", false}, {"Off", false},   {"OFF", false},   {"false", false},  {"False", false}, {"FALSE", false},
      {"yEs", "yEs"}, {"y", "y"},       {"~", Value()},   {"null", Value()}, {"Null", Value()}, {"NULL", Value()},
      {"", Value()},  {"nULL", "nULL"}, {"0", 0},         {"12", 12},        {"+12", 12},      {"-12", -12},
      {"1_000", 1000}, {"0x1F", 31},    {"-0x10", -16},   {"017", 15},       {"0b101", 5},     {"190:20:30", 685230},
      {"09", "09"},   {"0o17", "0o17"}, {"1.5", 1.5},     {"-2.5", -2.5},    {"1.0e+3", 1000.0}, {"1e3", "1e3"},
      {".5", 0.5},    {"1:30.5", 90.5}, {"5.", 5.0},      {"12abc", "12abc"}, {"1.2.3", "1.2.3"},
      {"-9223372036854775808", Value(static_cast<long long>(-9223372036854775807LL - 1))},
      {"1:5:07", 3907}, {"-1:30", -90},   {"1:60", "1:60"}, {"1:30:", "1:30:"}, {"1__2", 12},       {"0_", 0},
      {"0b", "0b"},   {"0b_", "0b_"},   {"0x", "0x"},     {"0xG", "0xG"},    {"08", "08"},     {"_1", "_1"},
      {"-", "-"},     {"+", "+"},       {".", "."},       {".5e+3", 500.0},  {"+.5", "+.5"},   {"._5", "._5"},
      {"1._", 1.0},   {"1e+3", "1e+3"}, {"1.5e3", "1.5e3"}, {"1.5e+", "1.5e+"}, {"1:30.", 90.0}, {"+.nan", "+.nan"},
      {"1.5\n", "1.5\n"},
  };
  for (const auto& c : cases) {
    const Value v = resolvePlainScalar(c.text);
    // The type is compared as well as the text, so that an integer cannot pass for a float of the
    // same value.
    EXPECT_EQ(v.type(), c.expected.type()) << c.text;
    EXPECT_EQ(v.quotedText(), c.expected.quotedText()) << c.text;
  }
  EXPECT_TRUE(std::isinf(resolvePlainScalar(".inf").asFloat()));
  EXPECT_LT(resolvePlainScalar("-.Inf").asFloat(), 0);
  // NaN is equal to nothing, itself included, so it has to be tested by isnan and not by a table
  // row.
  EXPECT_TRUE(std::isnan(resolvePlainScalar(".NaN").asFloat()));
  // This is 2^63, one above the largest signed 64-bit integer: it is refused rather than turned
  // into a float or a text.
  EXPECT_THROW(resolvePlainScalar("9223372036854775808"), ValueFailure);
}

// A tag asks for the form; a text that does not have it is refused.
TEST(YamlScalarTest, TaggedScalarsMustHaveTheTaggedForm) {
  // An explicit tag also reads quoted text, which would otherwise stay a string, and !!float
  // accepts the integer form 1 as 1.0.
  const std::vector<ScalarCase> cases{
      {"!!int 0x1F", 31},    {"!!int '1_000'", 1000}, {"!!float 1", 1.0}, {"!!float '1:30.5'", 90.5},
      {"!!bool 'off'", false}, {"!!null ''", Value()},  {"!!str 1.5", "1.5"},
  };
  for (const auto& c : cases) {
    const Value v = parse("a: " + c.text + "\n")["a"];
    EXPECT_EQ(v.type(), c.expected.type()) << c.text;
    EXPECT_EQ(v.quotedText(), c.expected.quotedText()) << c.text;
  }
  // The tagged forms are as strict as the plain ones: 1e3 lacks the dot and the signed exponent,
  // 0b_ has no digit, and 1 is no spelling of a boolean.
  for (const std::string bad : {"!!int 1.5", "!!int abc", "!!float 1e3", "!!float 0b_", "!!bool 1", "!!null 0"})
    EXPECT_THROW(parse("a: " + bad + "\n"), YAMLFailure) << bad;
}

// Hundreds of thousands of characters in one number used to exhaust the stack.
TEST(YamlScalarTest, VeryLongNumberFormsAreRead) {
  const std::string digits(200000, '7');
  EXPECT_THROW(resolvePlainScalar("1" + digits), ValueFailure);  // too large for 64 bits
  // A one followed by 200000 binary zeros is 2^200000, so the range check must hold for binary
  // numbers too.
  EXPECT_THROW(resolvePlainScalar("0b1" + std::string(200000, '0')), ValueFailure);
  EXPECT_TRUE(resolvePlainScalar("0." + digits).isFloat());
  // The underscores have no digit before them in the base-60 place, so the whole stays a text
  // however long it is.
  EXPECT_TRUE(resolvePlainScalar("1:" + std::string(200000, '_') + "5").isString());
  // The last character alone spoils the number, and the full text must come back uncut.
  EXPECT_EQ(resolvePlainScalar(digits + "x").asString(), digits + "x");
  EXPECT_TRUE(parse("a: !!float 0." + digits + "\n")["a"].isFloat());
  EXPECT_THROW(parse("a: !!int " + digits + "x\n"), YAMLFailure);
  // Inside a document the same overflow carries the line. The !!float tag does not help the second
  // text, since its digits have the form of an integer.
  for (const std::string& tooLarge : {"serial: 1" + digits, "serial: !!float 1" + digits}) {
    try {
      parse(tooLarge + "\n");
      ADD_FAILURE() << "a number beyond 64 bits was read";
    } catch (const YAMLFailure& e) {
      EXPECT_NE(std::string(e.what()).find("integer out of range (line 1)"), std::string::npos) << e.what();
    }
  }
}

TEST(YamlDocumentTest, QuotedAndBlockScalarsAreTexts) {
  // Quotes, a block or !!str keep a text, and only !!int turns the quoted 7 into a number. The
  // block text keeps its line end, shown escaped as \n. A key with nothing after it is null, like
  // ~.
  const Value doc = parse("a: \"yes\"\nb: '1'\nc: |\n  on\nd: !!str 12\ne: !!int '7'\nf:\ng: ~\n");
  EXPECT_EQ(doc.quotedText(), "{'a': 'yes', 'b': '1', 'c': 'on\\n', 'd': '12', 'e': 7, 'f': None, 'g': None}");
}

TEST(YamlDocumentTest, AliasesShareTheAnchoredValue) {
  const Value doc = parse("base: &b\n  x: 1\nother: *b\nlist: &l [1, 2]\nagain: *l\nscalar: &s word\ncopy: *s\n");
  // Pointers are compared because a copy with equal contents would pass a comparison by value.
  EXPECT_EQ(doc["base"].mapPtr(), doc["other"].mapPtr());
  EXPECT_EQ(doc["list"].listPtr(), doc["again"].listPtr());
  EXPECT_EQ(doc["copy"].asString(), "word");
}

TEST(YamlDocumentTest, MergeKeysGiveWayToOwnKeysAndToEarlierMaps) {
  const Value doc = parse(
      "a: &a {k: a, x: 1}\n"
      "b: &b {k: b, m: b}\n"
      "one:\n  <<: *a\n  x: 2\n"
      "many:\n  <<: [*a, *b]\n  own: 3\n"
      "quoted:\n  '<<': *a\n");
  // The map's own x: 2 wins over the merged x: 1, while k comes in from the anchor.
  EXPECT_EQ(doc["one"].quotedText(), "{'k': 'a', 'x': 2}");
  // Both merged maps hold k; the one named first in the list, a, provides it. Only b holds m.
  EXPECT_EQ(doc["many"]["k"].asString(), "a");
  EXPECT_EQ(doc["many"]["m"].asString(), "b");
  EXPECT_EQ(doc["many"]["own"].asInt(), 3);
  // A quoted "<<" is an ordinary key.
  EXPECT_TRUE(doc["quoted"].contains("<<"));
}

TEST(YamlDocumentTest, KeysThatAreNoTextsUseTheirTextFormAndTheLastDuplicateWins) {
  const Value doc = parse("1: a\ntrue: b\n~: c\nk: first\nk: second\n");
  // Keys become texts in the form quotedText uses, so ~ turns into "None". The repeated k appears
  // once in the list.
  EXPECT_EQ(doc.asMap().keys(), (std::vector<std::string>{"1", "True", "None", "k"}));
  EXPECT_EQ(doc["k"].asString(), "second");
}

// Each key that a map holds again is noted with its path, both lines and the
// value it replaced; the second value stays the one read.
TEST(YamlDocumentTest, KeysGivenTwiceAreNotedWithBothLines) {
  std::vector<DuplicateKey> duplicates;
  const Value doc = *parseYaml(
      "behaviour:\n"
      "  max_absent_clients: 5%\n"
      "  list:\n"
      "    - {id: a, id: b}\n"
      "  max_absent_clients: ~\n"
      "defaults: &d {k: 1}\n"
      "merged:\n"
      "  <<: *d\n"
      "  k: 2\n"
      "behaviour: {flow: 1, flow: 2}\n"
      "k: 1\nk: 2\nk: 3\n",
      "test.yml", nullptr, &duplicates);
  std::vector<std::string> noted;
  for (const DuplicateKey& d : duplicates)
    noted.push_back(fmt::format("{} {}-{} {}", d.path, d.firstLine, d.secondLine, d.first.quotedText()));
  // An inner repeat is noted before the outer one that contains it, so flow precedes behaviour.
  // List items add no index to the path. Of three equal keys, each later one is paired with the
  // one just before it: 11-12, then 12-13. A key that overrides a merged one is no repeat, so
  // merged -> k is missing here.
  EXPECT_EQ(noted, (std::vector<std::string>{
                       "behaviour -> list -> id 4-4 'a'",
                       "behaviour -> max_absent_clients 2-5 '5%'",
                       "behaviour -> flow 10-10 1",
                       "behaviour 1-10 {'max_absent_clients': None, 'list': [{'id': 'b'}]}",
                       "k 11-12 1",
                       "k 12-13 2",
                   }));
  // The second behaviour replaces the first as a whole; the two maps are not combined.
  EXPECT_EQ(doc["behaviour"].quotedText(), "{'flow': 2}");
  EXPECT_EQ(doc["k"], Value(3));
  EXPECT_EQ(doc["merged"]["k"], Value(2));
}

TEST(YamlDocumentTest, NoDocumentInEmptyOrCommentOnlyText) {
  // An absent document is an empty optional, not a failure, so callers must test for it before
  // they dereference.
  EXPECT_FALSE(parseYaml("", "x").has_value());
  EXPECT_FALSE(parseYaml("# only a comment\n\n", "x").has_value());
}

// A text that must be refused. The nesting test puts the fragment after a fixed message, so there
// it holds only the line.
struct BadCase {
  std::string text;
  std::string fragment;  // expected in the message
};

TEST(YamlDocumentTest, BadDocumentsNameTheFileAndTheLine) {
  const std::vector<BadCase> cases{
      {"a: 1\n---\nb: 2\n", "another document (line 2)"},
      {"a: 1\nb: [1,\n", "line 3"},
      {"a:\n  b: 1\n c: 2\n", "line 3"},
      {"a: *missing\n", "undefined alias 'missing' (line 1)"},
      // An alias inside its own anchor would make a cycle.
      {"a: &x [1, *x]\n", "undefined alias 'x'"},
      {"a: !custom 1\n", "tag '!custom' (line 1)"},
      {"a: \x01\n", "line 1"},
      {"n: 99999999999999999999\n", "integer out of range (line 1)"},
      {"a:\n  <<: 5\n", "for merging (line 2)"},
  };
  for (const auto& c : cases) {
    try {
      // The path serves only the message; the text itself is passed in.
      parseYaml(c.text, "/etc/x.yml");
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const YAMLFailure& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'/etc/x.yml'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

/// Nine levels of nine aliases each: a few hundred bytes that stand for a
/// billion nodes once the aliases are expanded. `levels` limits the chain.
std::string aliasChain(int levels = 9) {
  std::string text = "a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  // The end is exclusive: with levels = 4 the names run b, c, d. Each level lists the previous one
  // nine times, so d stands for 9^4 = 6561 words.
  for (char name = 'b'; name < 'a' + levels; ++name) {
    text += std::string(1, name) + ": &" + name + " [";
    for (int i = 0; i < 9; ++i) text += std::string(i ? ", *" : "*") + static_cast<char>(name - 1);
    text += "]\n";
  }
  return text;
}

// Returns an empty text when nothing was refused, which then fails the caller's search for a
// fragment. Exceptions of other types pass through.
std::string failureOf(const std::string& text) {
  try {
    parseYaml(text, "/etc/x.yml");
  } catch (const YAMLFailure& e) {
    return e.what();
  }
  return "";
}

TEST(YamlDocumentTest, AliasesThatExpandTooFarAreRefused) {
  // Six levels stand for about 600,000 nodes; nine uses of them are too many.
  const std::string nineUses = "[*f, *f, *f, *f, *f, *f, *f, *f, *f]";
  // The empty entry stands for the full chain of nine levels. The others put nine uses of f into a
  // value, a map key and a deeper branch; f is 597871 nodes, so nine uses are about 5.4 million.
  const std::vector<std::string> uses{"", "root: " + nineUses + "\n", "? " + nineUses + "\n: 1\n",
                                      "deep: {x: {y: " + nineUses + "}}\n"};
  for (const auto& use : uses) {
    const std::string message = failureOf(use.empty() ? aliasChain() : aliasChain(6) + use);
    EXPECT_NE(message.find("'/etc/x.yml'"), std::string::npos) << use << message;
    EXPECT_NE(message.find("aliases expand the document to more than 4000000 nodes"), std::string::npos)
        << use << message;
  }
  // The sample of a few aliases, and anchors nobody uses, stay fine.
  const Value doc = parse(aliasChain(4) + "d2: *d\nd3: [*d, *d]\nunused: &u {k: v}\n");
  // Index 1 picks the second *d; the four steps that follow go down through c, b and a to a word.
  EXPECT_EQ(doc["d3"][1][8][8][8][8].asString(), "lol");
}

/// `levels` lists nested in each other, as one line.
std::string nestedLists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(YamlDocumentTest, NestingBeyondTheLimitIsRefused) {
  std::string blockMaps;
  for (std::size_t i = 0; i < 600; ++i) blockMaps += std::string(2 * i, ' ') + "k:\n";
  std::string flowMaps;
  for (int i = 0; i < 100000; ++i) flowMaps += "{a: ";
  flowMaps += "1" + std::string(100000, '}');
  // The last case adds up: 300 lists around an alias to 300 more exceed the limit, though neither
  // part does so alone.
  const std::vector<BadCase> cases{
      {"x: " + nestedLists(300000) + "\n", "(line 1)"},
      {"x: " + flowMaps + "\n", "(line 1)"},
      {blockMaps, "(line 513)"},
      // Aliases add the depth of their anchor.
      {"a: &a " + nestedLists(300) + "\nb: " + std::string(300, '[') + "*a" + std::string(300, ']') + "\n",
       "(line 2)"},
  };
  for (const auto& c : cases) {
    const std::string message = failureOf(c.text);
    EXPECT_NE(message.find("'/etc/x.yml': the document is nested deeper than 512 levels " + c.fragment),
              std::string::npos)
        << message;
  }
  // The outer map takes one level, so 511 lists reach exactly 512, which is still accepted.
  EXPECT_TRUE(parse("x: " + nestedLists(511) + "\n")["x"].isList());
}

}  // namespace
}  // namespace vdc
