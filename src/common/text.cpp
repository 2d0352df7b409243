/*
 * Lower-cases, compares, trims, splits, joins and base64-encodes text, returning new strings and
 * leaving the input alone. The Unicode functions step through the text with utf8::decode and take
 * a length of 0 to mean a byte that belongs to no valid character; the ASCII ones look at single
 * bytes. Trimming at both ends rests on whitespaceAt, and lower on lowerCodePoint.
 */
#include "common/text.h"

#include <locale.h>
#include <wctype.h>

#include "common/utf8.h"

namespace vdc::text {
namespace {

// The built-in C.UTF-8 locale carries the full Unicode case tables; it is
// asked for per call so that the process locale stays untouched.
locale_t utf8Locale() {
  // Created once, on first use, and kept for the life of the process. A failed creation is
  // remembered too: the null result sends lowerCodePoint to its Latin-1 fallback each time.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

// Maps one code point to exactly one. In the fallback 0xC4 (Ä) becomes 0xE4 (ä), while 0xD7, the
// multiplication sign, sits among the capitals but has no lower case.
char32_t lowerCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (locale_t loc = utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  // Without the locale: Latin-1 capitals, which covers the umlauts.
  if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return c + 32;
  return c;
}

char lowerAsciiChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// White space in the Unicode sense: the ASCII controls and blank, the
// separators U+001C to U+001F, and the space characters beyond ASCII.
bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = utf8::decode(s, i, cp);
    if (len == 0) {
      // Moving on by a single byte lets decoding pick up again at the next valid character.
      out += s[i++];
      continue;
    }
    utf8::append(out, lowerCodePoint(cp));
    i += len;
  }
  return out;
}

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAsciiChar(c);
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Folding ASCII never changes the length, so texts of different size cannot be equal. "Ä" and
  // "ä" count as different here.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAsciiChar(a[i]) != lowerAsciiChar(b[i])) return false;
  return true;
}

bool startsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalsIgnoringCase(s.substr(0, prefix.size()), prefix);
}

// The index must lie inside the text, since decode reads that byte unchecked. An invalid sequence
// gives 0, like any character that is not white space.
std::size_t whitespaceAt(std::string_view s, std::size_t i) {
  char32_t cp;
  const std::size_t len = utf8::decode(s, i, cp);
  return len != 0 && isSpace(cp) ? len : 0;
}

std::string strip(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t len = whitespaceAt(s, b);
    if (len == 0) break;
    b += len;
  }
  while (e > b) {
    // The start of the last character: step back over continuation bytes.
    std::size_t start = e - 1;
    while (start > b && utf8::isContinuation(s[start]) && e - start < 4) --start;
    const std::size_t len = whitespaceAt(s, start);
    // The character found must end exactly at e. For "a" plus U+00A0 (bytes 61 C2 A0), start goes
    // from 2 to 1, len is 2 and e drops to 1. In "a", blank, stray 0x80, the blank ends one byte
    // early, so trimming stops and the stray byte stays.
    if (len == 0 || start + len != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string stripChars(std::string_view s, std::string_view chars) {
  const auto first = s.find_first_not_of(chars);
  // Reached for an empty text or one made up of the given bytes alone; past this point
  // find_last_not_of is sure to find something.
  if (first == std::string_view::npos) return "";
  return std::string(s.substr(first, s.find_last_not_of(chars) - first + 1));
}

std::string stripAscii(std::string_view s) { return stripChars(s, " \t\n\r\v\f"); }

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Skips the inserted text, so replacing "a" by "aa" in "ba" gives "baa" and stops.
    pos += to.size();
  }
  return s;
}

std::vector<std::string> split(std::string_view s, char separator) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      // The rest after the last separator is kept even when empty: "a,,b" gives "a", "", "b", and
      // "a," gives "a", "".
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator, std::size_t first) {
  std::string out;
  // A first index at or past the end gives an empty text.
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (i > first) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the
    // neighbouring bits. "Man" packs to 0x4D616E, whose 6-bit groups 19, 22, 5 and 46 give "TWFu".
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += digits[(v >> shift) & 63];
  }
  // One or two bytes left over are filled up with zero bits and padded to four digits: "M" gives
  // "TQ==", "Ma" gives "TWE=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += rest == 2 ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace vdc::text
