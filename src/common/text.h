// Small text helpers shared by every module. Two families where behaviour
// differs: the ASCII ones (protocol names, option values) and the Unicode
// ones (names and passwords a person typed).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vdc::text {

/// The white space of the C locale: blank, tab, line feed, carriage return,
/// vertical tab and form feed.
inline bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// Unicode lower-case mapping of a UTF-8 text (invalid bytes are kept as they are).
std::string lower(std::string_view s);
/// Only 'A' to 'Z' lower-cased; every other byte kept.
std::string lowerAscii(std::string_view s);
/// Equal when compared with 'A' to 'Z' folded to lower case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view s, std::string_view prefix);

/// Length in bytes of the Unicode white-space character that starts at `i`, or 0.
std::size_t whitespaceAt(std::string_view s, std::size_t i);
/// The text without Unicode white space at both ends.
std::string strip(std::string_view s);
/// The text without the given bytes at both ends.
std::string stripChars(std::string_view s, std::string_view chars);
/// The text without ASCII white space (blank, \t, \n, \r, \v, \f) at both ends.
std::string stripAscii(std::string_view s);

/// Every occurrence of `from` replaced by `to` (an empty `from` changes nothing).
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
/// The pieces between the separators; an empty text gives one empty piece.
std::vector<std::string> split(std::string_view s, char separator);
/// The pieces from index `first` on, with the separator between them.
std::string join(const std::vector<std::string>& pieces, std::string_view separator, std::size_t first = 0);

/// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace vdc::text
