// YAML 1.1 reading: scalar resolution, anchors, merge keys and bad documents.
#include <gtest/gtest.h>

#include <cmath>

#include "directoryconnector/config/yaml_document.h"

namespace vdc {
namespace {

Value parse(const std::string& text) {
  auto doc = parseYaml(text, "test.yml");
  if (!doc) throw std::runtime_error("no document");
  return *doc;
}

struct ScalarCase {
  std::string text;
  Value expected;
};

TEST(YamlScalarTest, PlainScalarsFollowYaml11) {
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
  };
  for (const auto& c : cases) {
    const Value v = resolvePlainScalar(c.text);
    EXPECT_EQ(v.type(), c.expected.type()) << c.text;
    EXPECT_EQ(v.repr(), c.expected.repr()) << c.text;
  }
  EXPECT_TRUE(std::isinf(resolvePlainScalar(".inf").asFloat()));
  EXPECT_LT(resolvePlainScalar("-.Inf").asFloat(), 0);
  EXPECT_TRUE(std::isnan(resolvePlainScalar(".NaN").asFloat()));
  EXPECT_THROW(resolvePlainScalar("9223372036854775808"), ValueFailure);
}

TEST(YamlDocumentTest, QuotedAndBlockScalarsAreTexts) {
  const Value doc = parse("a: \"yes\"\nb: '1'\nc: |\n  on\nd: !!str 12\ne: !!int '7'\nf:\ng: ~\n");
  EXPECT_EQ(doc.repr(), "{'a': 'yes', 'b': '1', 'c': 'on\\n', 'd': '12', 'e': 7, 'f': None, 'g': None}");
}

TEST(YamlDocumentTest, AliasesShareTheAnchoredValue) {
  const Value doc = parse("base: &b\n  x: 1\nother: *b\nlist: &l [1, 2]\nagain: *l\nscalar: &s word\ncopy: *s\n");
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
  EXPECT_EQ(doc["one"].repr(), "{'k': 'a', 'x': 2}");
  EXPECT_EQ(doc["many"]["k"].asString(), "a");
  EXPECT_EQ(doc["many"]["m"].asString(), "b");
  EXPECT_EQ(doc["many"]["own"].asInt(), 3);
  // A quoted "<<" is an ordinary key.
  EXPECT_TRUE(doc["quoted"].contains("<<"));
}

TEST(YamlDocumentTest, KeysThatAreNoTextsUseTheirTextFormAndTheLastDuplicateWins) {
  const Value doc = parse("1: a\ntrue: b\n~: c\nk: first\nk: second\n");
  EXPECT_EQ(doc.asMap().keys(), (std::vector<std::string>{"1", "True", "None", "k"}));
  EXPECT_EQ(doc["k"].asString(), "second");
}

TEST(YamlDocumentTest, NoDocumentInEmptyOrCommentOnlyText) {
  EXPECT_FALSE(parseYaml("", "x").has_value());
  EXPECT_FALSE(parseYaml("# only a comment\n\n", "x").has_value());
}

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
      parseYaml(c.text, "/etc/x.yml");
      ADD_FAILURE() << "no failure for " << c.text;
    } catch (const YAMLFailure& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'/etc/x.yml'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace vdc
