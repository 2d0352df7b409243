// UTF-8 decoding and encoding shared by the JSON writer, the directory reader,
// the configuration reader and the text helpers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vdc::utf8 {

/// Decodes the sequence that starts at text[i]: its length, with the code point
/// in `codePoint`, or 0 when the bytes there are not UTF-8 (overlong forms,
/// surrogates and values beyond U+10FFFF included).
std::size_t decode(std::string_view text, std::size_t i, char32_t& codePoint);

/// Offset of the first byte that breaks UTF-8, or npos when the text is valid.
std::size_t firstInvalid(std::string_view text);

inline bool isValid(std::string_view text) { return firstInvalid(text) == std::string_view::npos; }

/// Whether the byte continues a character begun before it (10xxxxxx).
inline bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

/// Appends a code point in UTF-8.
void append(std::string& out, char32_t codePoint);

}  // namespace vdc::utf8
