// Group names taken from the directory, and the small text helpers they need.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vdc {

/// Umlaut replacements applied, in this order, to every lower-cased group name
/// taken from the directory.
extern const std::vector<std::pair<std::string, std::string>> ID_REPLACMENTS;

/// The domain of a distinguished name: its "DC="/"dc=" components, joined by dots.
std::string getDomain(const std::string& dn);

namespace text {

/// Unicode lower-case mapping of a UTF-8 text (invalid bytes are kept as they are).
std::string lower(std::string_view s);
/// The text without white space at both ends.
std::string strip(std::string_view s);
/// Every occurrence of `from` replaced by `to` (`from` must not be empty).
std::string replaceAll(std::string s, std::string_view from, std::string_view to);
/// The pieces between the separators; an empty text gives one empty piece.
std::vector<std::string> split(std::string_view s, char separator);
std::string join(const std::vector<std::string>& pieces, std::string_view separator,
                 std::size_t first = 0);
/// Applies ID_REPLACMENTS in its order.
std::string replaceUmlauts(std::string s);

}  // namespace text
}  // namespace vdc
