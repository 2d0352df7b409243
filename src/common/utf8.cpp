/*
 * Converts between UTF-8 bytes and code points. decode is strict and reports a malformed sequence
 * as length 0, which firstInvalid uses to find the first bad position. append goes the other way
 * without checking its input, so the caller must pass a valid code point.
 */
#include "common/utf8.h"

namespace vdc::utf8 {

// The index must be below the text's size. The code point may be partly written when 0 is
// returned, so use it only after a non-zero length.
std::size_t decode(std::string_view text, std::size_t i, char32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if ((lead & 0xe0) == 0xc0) {
    length = 2;
    codePoint = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    codePoint = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    codePoint = lead & 0x07;
  } else {
    return 0;
  }
  // Refuses a character cut off by the end of the text before its missing bytes are read.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if (!isContinuation(static_cast<char>(c))) return 0;
    codePoint = (codePoint << 6) | (c & 0x3f);
  }
  // Smallest code point for each length, indexed by length, to refuse overlong forms: C0 AF
  // decodes to 0x2F, below the 0x80 that two bytes require.
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < minimum[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
    return 0;
  return length;
}

std::size_t firstInvalid(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {  // the common case, without a call
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t length = decode(text, i, cp);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // For example 0xE4 is written as C3 A4: the upper bits give 3, the lower six 0x24.
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

}  // namespace vdc::utf8
