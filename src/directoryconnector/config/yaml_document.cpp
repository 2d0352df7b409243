/*
 * Turns the text of one YAML scalar into a typed Value, going by the form of the text when it is
 * plain and by the tag when it has one. A number passes two stages: a form check built on Scan
 * decides whether the whole text is a number, and only then does a construct function compute it,
 * relying on that check for valid digits. Text of no known form stays a string when plain, but
 * gives no value under a tag that it does not fit.
 */
#include "directoryconnector/config/yaml_document.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <string_view>

#include "common/text.h"

namespace vdc {

namespace {

/// Reads a text from left to right; each step looks at one character, so a
/// form is recognised in one pass, however long the text.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}

  bool done() const { return at_ == text_.size(); }
  bool eat(char c) {
    if (done() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool eatSign() { return eat('-') || eat('+'); }
  bool eatWord(std::string_view word) {
    // A mismatch consumes nothing, so callers can try one word after another; substr cannot throw,
    // as at_ never passes the end.
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  /// Consumes the run of characters for which `accepts` holds; returns its length.
  template <typename Predicate>
  std::size_t eatWhile(Predicate accepts) {
    const std::size_t from = at_;
    while (!done() && accepts(text_[at_])) ++at_;
    return at_ - from;
  }
  /// One or more ":" followed by a base-60 digit pair such as "5" or "07".
  bool eatSexagesimalParts() {
    std::size_t parts = 0;
    while (eat(':')) {
      if (done() || !text::isDigit(text_[at_])) return false;
      const char first = text_[at_++];
      // A second digit is taken only after 0 to 5, which keeps each part below 60. In "1:75" the 7
      // is a part by itself, and the 5 left over makes the caller's done() check refuse the text.
      if (first <= '5' && !done() && text::isDigit(text_[at_])) ++at_;
      ++parts;
    }
    return parts > 0;
  }
  /// An exponent with its sign, which YAML 1.1 requires ("e+3", not "e3").
  bool eatExponent() {
    if (!eat('e') && !eat('E')) return true;
    return eatSign() && eatWhile(text::isDigit) > 0;
  }

  static bool isDigitOrSeparator(char c) { return text::isDigit(c) || c == '_'; }
  static bool isOctalOrSeparator(char c) { return (c >= '0' && c <= '7') || c == '_'; }
  static bool isBinaryOrSeparator(char c) { return c == '0' || c == '1' || c == '_'; }
  static bool isHexOrSeparator(char c) {
    return isDigitOrSeparator(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

/// The YAML 1.1 integer forms: binary, octal, decimal, hexadecimal and base 60,
/// each with an optional sign and "_" between the digits.
bool isIntForm(std::string_view text) {
  Scan scan(text);
  scan.eatSign();
  // The prefixes must be tried before the single "0" below, which would otherwise consume their
  // first character and refuse the "b" or "x" as an octal digit.
  if (scan.eatWord("0b")) return scan.eatWhile(Scan::isBinaryOrSeparator) > 0 && scan.done();
  if (scan.eatWord("0x")) return scan.eatWhile(Scan::isHexOrSeparator) > 0 && scan.done();
  // "010" passes as octal; "08" does not and, being no float form either, stays a string when
  // plain.
  if (scan.eat('0')) return scan.done() || (scan.eatWhile(Scan::isOctalOrSeparator) > 0 && scan.done());
  if (scan.eatWhile(text::isDigit) == 0) return false;  // a first digit 1 to 9, as "0" was taken above
  scan.eatWhile(Scan::isDigitOrSeparator);
  return scan.done() || (scan.eatSexagesimalParts() && scan.done());
}

/// The YAML 1.1 floating-point forms: "1.5", "1.", "1.5e+3", ".5" (unsigned),
/// base 60 with a fraction ("1:30.5"), ".inf" with an optional sign, ".nan".
bool isFloatForm(std::string_view text) {
  Scan scan(text);
  const bool hasSign = scan.eatSign();
  if (scan.eat('.')) {
    if (scan.eatWord("inf") || scan.eatWord("Inf") || scan.eatWord("INF")) return scan.done();
    // Only infinity may have a sign before the dot: "-.5" and "+.nan" are refused here.
    if (hasSign) return false;
    if (scan.eatWord("nan") || scan.eatWord("NaN") || scan.eatWord("NAN")) return scan.done();
    if (scan.eatWhile(text::isDigit) == 0) return false;
    scan.eatWhile(Scan::isDigitOrSeparator);
    return scan.eatExponent() && scan.done();
  }
  if (scan.eatWhile(text::isDigit) == 0) return false;
  scan.eatWhile(Scan::isDigitOrSeparator);
  // An exponent is looked for only after a dot, so a plain "1.e+3" is a number but "1e+3" stays a
  // string.
  if (scan.eat('.')) {
    scan.eatWhile(Scan::isDigitOrSeparator);
    return scan.eatExponent() && scan.done();
  }
  if (!scan.eatSexagesimalParts() || !scan.eat('.')) return false;
  scan.eatWhile(Scan::isDigitOrSeparator);
  return scan.done();
}

bool isBoolWord(const std::string& s, bool& value) {
  static const std::map<std::string, bool> words{
      {"yes", true},   {"Yes", true},   {"YES", true},  {"no", false},   {"No", false},   {"NO", false},
      {"true", true},  {"True", true},  {"TRUE", true}, {"false", false}, {"False", false}, {"FALSE", false},
      {"on", true},    {"On", true},    {"ON", true},   {"off", false},  {"Off", false},  {"OFF", false}};
  const auto it = words.find(s);
  if (it == words.end()) return false;
  value = it->second;
  return true;
}

bool isNullWord(const std::string& s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::string withoutUnderscores(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  return s;
}

[[noreturn]] void tooLarge() { throw ValueFailure("integer out of range"); }

/// Magnitude of the digits in the given base; raises when it does not fit.
unsigned long long magnitude(const std::string& digits, int base) {
  unsigned long long v = 0;
  for (char c : digits) {
    // Anything outside 0-9 and a-f is read as an upper-case hex digit, so callers must pass only
    // digits of the base.
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
    // Tests v * base + d against the maximum without computing it, since the product could wrap.
    // With 64 bits, base 10 and v at 1844674407370955161, a next digit 5 just fits, while 6 lowers
    // the bound to 1844674407370955160 and raises.
    if (v > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
      tooLarge();
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  return v;
}

std::optional<Value> constructInt(const std::string& text) {
  std::string s = withoutUnderscores(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  unsigned long long v = 0;
  if (s == "0") {
    v = 0;
  } else if (s.rfind("0b", 0) == 0) {
    // Only separators followed the prefix, as in "0b_", so there is no number to build.
    if (s.size() == 2) return std::nullopt;
    v = magnitude(s.substr(2), 2);
  } else if (s.rfind("0x", 0) == 0) {
    if (s.size() == 2) return std::nullopt;
    v = magnitude(s.substr(2), 16);
  } else if (s[0] == '0') {
    // The leading zero stays in and adds nothing: "010" gives 8.
    v = magnitude(s, 8);
  } else if (s.find(':') != std::string::npos) {
    // Base 60: "1:30" is 90.
    std::size_t start = 0;
    while (true) {
      const auto colon = s.find(':', start);
      const unsigned long long part = magnitude(s.substr(start, colon - start), 10);
      if (v > (std::numeric_limits<unsigned long long>::max() - part) / 60) tooLarge();
      v = v * 60 + part;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else {
    v = magnitude(s, 10);
  }
  constexpr auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    if (v > limit + 1) tooLarge();
    // The magnitude limit + 1 exists only as the negative minimum; casting it first and then
    // negating would not give a valid long long, so it is returned directly.
    return Value(v == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(v));
  }
  if (v > limit) tooLarge();
  return Value(static_cast<long long>(v));
}

Value constructFloat(const std::string& text) {
  std::string s = vdc::text::lowerAscii(withoutUnderscores(text));
  // The sign is kept apart so that it covers the whole base 60 sum: "-1:30.5" is -(1 * 60 + 30.5)
  // = -90.5.
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    sign = s[0] == '-' ? -1 : 1;
    s.erase(0, 1);
  }
  if (s == ".inf") return Value(sign * std::numeric_limits<double>::infinity());
  if (s == ".nan") return Value(std::numeric_limits<double>::quiet_NaN());
  if (s.find(':') != std::string::npos) {
    double v = 0;
    std::size_t start = 0;
    while (true) {
      const auto colon = s.find(':', start);
      v = v * 60 + std::strtod(s.substr(start, colon - start).c_str(), nullptr);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return Value(sign * v);
  }
  // A value too large for a double becomes infinity here, whereas constructInt raises.
  return Value(sign * std::strtod(s.c_str(), nullptr));
}

}  // namespace

Value resolvePlainScalar(const std::string& text) {
  if (isNullWord(text)) return Value();
  bool b;
  if (isBoolWord(text, b)) return Value(b);
  // The first character exists, because empty text was returned as null above.
  const char first = text[0];
  const bool numberStart = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
  if (numberStart) {
    if (isFloatForm(text)) return constructFloat(text);
    if (isIntForm(text)) {
      // Without a value the text falls through to a string, but an integer out of range raises
      // instead of becoming one.
      if (auto v = constructInt(text)) return *v;
    }
  }
  return Value(text);
}

// No value means that the tag is unknown or the text does not fit it; the builder then ends the
// load with a failure naming the tag.
std::optional<Value> constructTagged(const std::string& tag, const std::string& text) {
  const std::string core = "tag:yaml.org,2002:";
  if (tag == "!" || tag == core + "str") return Value(text);
  if (tag == core + "null") {
    if (isNullWord(text)) return Value();
    return std::nullopt;
  }
  if (tag == core + "bool") {
    bool b;
    if (isBoolWord(text, b)) return Value(b);
    return std::nullopt;
  }
  if (tag == core + "int") {
    if (isIntForm(text)) return constructInt(text);
    return std::nullopt;
  }
  if (tag == core + "float") {
    // Integer forms are accepted as well, by way of constructInt and its range: "0x10" gives 16.0.
    if (isFloatForm(text)) return constructFloat(text);
    // "0b_" has the form of an integer but no digits: no value.
    const std::optional<Value> whole = isIntForm(text) ? constructInt(text) : std::nullopt;
    if (whole) return Value(whole->asFloat());
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vdc
