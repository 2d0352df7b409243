// Group names taken from the directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vdc::grouphandling {

/// Umlaut replacements applied, in this order, to every lower-cased group name
/// taken from the directory. The misspelt name is part of the module's
/// public names and stays as it is.
extern const std::vector<std::pair<std::string, std::string>> ID_REPLACMENTS;

/// Applies ID_REPLACMENTS in its order.
std::string replaceUmlauts(std::string s);

}  // namespace vdc::grouphandling
