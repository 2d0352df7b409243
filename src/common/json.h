// JSON text to and from Value. Reading keeps the member order of objects;
// writing produces the compact-but-spaced, ASCII-only form the vesk server's
// request string is made of.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/value.h"

namespace vdc {

/// The deepest nesting of lists and objects that parseJson accepts: far beyond
/// any real answer, and shallow enough for every recursive reader of values.
inline constexpr std::size_t JSON_NESTING_LIMIT = 512;

/// Parses one JSON document. Objects become insertion-ordered maps (a repeated
/// key keeps its first place and takes the last value), integers that fit in
/// 64 bits become ints, other numbers floats. Text that is not JSON (or not
/// UTF-8) raises a ValueFailure that says where the text went wrong.
Value parseJson(std::string_view text);

/// The JSON text of a value: members and items separated by ", ", names
/// followed by ": ", every character outside ASCII and every control character
/// as a lower-case \uXXXX escape (surrogate pairs above U+FFFF), the slash
/// left as it is. Texts that are not UTF-8 raise a ValueFailure.
std::string toJsonText(const Value& value);
/// Appends the JSON text of a value to `out`.
void appendJsonText(std::string& out, const Value& value);

}  // namespace vdc
