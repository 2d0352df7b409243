// JSON text to and from Value. Reading keeps the member order of objects;
// writing produces the compact-but-spaced, ASCII-only form the vesk server's
// request string is made of.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/value.h"

namespace vdc {

/// Parses one JSON document. Objects become insertion-ordered maps (a repeated
/// key keeps its first place and takes the last value), integers that fit in
/// 64 bits become ints, other numbers floats. Text that is not JSON (or not
/// UTF-8) raises a ValueFailure that says where the text went wrong.
Value parseJson(std::string_view text);

/// Parses a JSON object whose member `member` is a list, handing each item of
/// that list to `onItem` as soon as it is read, so that a long list is never
/// held whole; the object returned holds the list empty. Null when the text
/// is not such an object (not JSON, `member` missing, repeated or no list):
/// items handed before that was found belong to no answer.
Value parseJsonStreamingList(std::string_view text, std::string_view member,
                             const std::function<void(Value)>& onItem);

/// The JSON text of a value: members and items separated by ", ", names
/// followed by ": ", every character outside ASCII and every control character
/// as a lower-case \uXXXX escape (surrogate pairs above U+FFFF), the slash
/// left as it is. Texts that are not UTF-8 raise a ValueFailure.
std::string toJsonText(const Value& value);
/// Appends the JSON text of a value to `out`.
void appendJsonText(std::string& out, const Value& value);

}  // namespace vdc
