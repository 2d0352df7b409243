#include "directoryconnector/utilities/naming.h"

#include <locale.h>
#include <wctype.h>

#include "common/logging/logging.h"
#include "common/utf8.h"
#include "common/value.h"

namespace vdc {

const std::vector<std::pair<std::string, std::string>> ID_REPLACMENTS = {
    {"ö", "oe"},
    {"ä", "ae"},
    {"ü", "ue"},
};

namespace text {
namespace {

// The built-in C.UTF-8 locale carries the full Unicode case tables; it is
// asked for per call so that the process locale stays untouched.
locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return loc;
}

char32_t lowerCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  if (locale_t loc = utf8Locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
  // Without the locale: Latin-1 capitals, which covers the umlauts.
  if ((c >= 0xC0 && c <= 0xDE) && c != 0xD7) return c + 32;
  return c;
}

// White space in the Unicode sense: the ASCII controls and blank, the
// separators U+001C to U+001F, and the space characters beyond ASCII.
bool isSpace(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1C && c <= 0x1F);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Length of the white-space character at s[i], or 0.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  char32_t cp;
  const std::size_t len = utf8::decode(s, i, cp);
  return len != 0 && isSpace(cp) ? len : 0;
}

}  // namespace

std::string lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = utf8::decode(s, i, cp);
    if (len == 0) {
      out += s[i++];
      continue;
    }
    utf8::append(out, lowerCodePoint(cp));
    i += len;
  }
  return out;
}

std::string strip(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t len = spaceAt(s, b);
    if (len == 0) break;
    b += len;
  }
  while (e > b) {
    // The start of the last character: step back over continuation bytes.
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && e - start < 4) --start;
    const std::size_t len = spaceAt(s, start);
    if (len == 0 || start + len != e) break;
    e = start;
  }
  return std::string(s.substr(b, e - b));
}

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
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
      pieces.emplace_back(s.substr(start));
      return pieces;
    }
    pieces.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator,
                 std::size_t first) {
  std::string out;
  for (std::size_t i = first; i < pieces.size(); ++i) {
    if (i > first) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string replaceUmlauts(std::string s) {
  for (const auto& [from, to] : ID_REPLACMENTS) s = replaceAll(std::move(s), from, to);
  return s;
}

}  // namespace text

std::string getDomain(const std::string& dn) {
  std::vector<std::string> parts;
  for (const std::string& piece : text::split(dn, ',')) {
    for (const char* prefix : {"DC=", "dc="}) {
      if (piece.rfind(prefix, 0) == 0) {
        parts.push_back(text::replaceAll(piece, prefix, ""));
        break;
      }
    }
  }
  std::string domain = text::join(parts, ".");
  logger().debug("domain {:r} created from {}", Value(domain), Value(dn));
  return domain;
}

}  // namespace vdc
