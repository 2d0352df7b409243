/*
 * Checks the UTF-8 string helpers, chiefly where the Unicode-aware functions and their ASCII-only
 * counterparts must give different results for the same input.
 */
#include "common/text.h"

#include <gtest/gtest.h>

namespace vdc::text {
namespace {

TEST(Text, UnicodeLowerCase) {
  EXPECT_EQ(lower("ÄÖÜ ÉÀ Straße ΑΒΓ"), "äöü éà straße αβγ");
  // The literal is split because B is a hex digit and would otherwise be read as part of \xff.
  EXPECT_EQ(lower("A\xff" "B"), "a\xff" "b") << "invalid bytes are kept";
}

TEST(Text, AsciiCaseLeavesOtherLettersAlone) {
  EXPECT_EQ(lowerAscii("LDAPS://Ä.Example"), "ldaps://Ä.example");
  EXPECT_TRUE(equalsIgnoringCase("oneTimePassword", "ONETIMEPASSWORD"));
  EXPECT_FALSE(equalsIgnoringCase("Ä", "ä"));
  EXPECT_FALSE(equalsIgnoringCase("abc", "ab"));
  EXPECT_TRUE(startsWithIgnoringCase("HTTPS://h", "https:"));
  EXPECT_FALSE(startsWithIgnoringCase("http", "https:"));
}

TEST(Text, StripUnicodeAndAsciiBlanks) {
  struct Case {
    const char* in;
    const char* unicode;
    const char* ascii;
  };
  // U+00A0 and the controls \x1c to \x1f count as blanks for strip but not for stripAscii.
  const Case cases[] = {
      {" \t x y \n", "x y", "x y"},
      {"\u00a0\u3000x\u00a0y\u2003\u202f", "x\u00a0y", "\u00a0\u3000x\u00a0y\u2003\u202f"},
      {"\u00a0 \u2028", "", "\u00a0 \u2028"},
      {" ä ", "ä", "ä"},
      {"\u3000日本", "日本", "\u3000日本"},  // a trailing character of three bytes is no space
      {"\x1c" "a\x1f", "a", "\x1c" "a\x1f"},
      {" \v\f\r ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(strip(c.in), c.unicode) << c.in;
    EXPECT_EQ(stripAscii(c.in), c.ascii) << c.in;
  }
  // \r is not in the given set, so trimming from the right stops there.
  EXPECT_EQ(stripChars("\n a \r\n", " \t\n"), "a \r");
  // The result is the blank's length in bytes, 3 for U+3000, and 0 where no blank starts.
  EXPECT_EQ(whitespaceAt("x\u3000", 1), 3u);
  EXPECT_EQ(whitespaceAt("x\u3000", 0), 0u);
}

TEST(Text, SplitJoinReplace) {
  EXPECT_EQ(split(",a,", ','), (std::vector<std::string>{"", "a", ""}));
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
  // The last argument is the index of the first part to join.
  EXPECT_EQ(join({"cn=a", "ou=b", "dc=c"}, ",", 1), "ou=b,dc=c");
  EXPECT_EQ(join({}, ", "), "");
  // Inserted text is not searched again, or replacing X by XX would never end.
  EXPECT_EQ(replaceAll("aXbXX", "X", "XX"), "aXXbXXXX");
  EXPECT_EQ(replaceAll("abc", "", "-"), "abc");
}

TEST(Text, Base64) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& [in, out] : cases) EXPECT_EQ(base64(in), out);
}

}  // namespace
}  // namespace vdc::text
