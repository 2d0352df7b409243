/*
 * Checks single values of the settings tree and raises a failure with a uniform message when one
 * is missing, of the wrong kind or out of range. The overloads that take a parent and a key look
 * the member up and pass it to the overload that checks a value; requireSeconds builds on
 * requireLimit in a similar way. The checks for maps, texts and numbers return references to what
 * they were given, so the tree must outlive the result.
 */
#include "directoryconnector/settings/checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "common/failures.h"

namespace vdc::settings {

Source Source::ofTree(const Value& tree) {
  // A tree that is no map, or whose config entry is no text, gets the wording without a path.
  const Value path = tree.isMap() ? tree.get("config") : Value();
  if (!path.isString()) return Source("the configuration file");
  return ofFile(path.asString());
}

Source Source::ofFile(const std::string& path) { return Source("the configuration file " + quoteText(path)); }

std::string kindOf(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return "null";
    case Value::Type::Bool: return "a truth value";
    case Value::Type::Int: return "an integer";
    case Value::Type::Float: return "a number";
    case Value::Type::String: return "a text";
    case Value::Type::List: return "a list";
    case Value::Type::Map: return "a map";
  }
  return "?";
}

void failMissing(std::string_view name, const Source& source) {
  throw KeyFailure(fmt::format("{} is missing in {}", quoteText(name), source.text()));
}

void failKind(std::string_view name, std::string_view expected, const Value& got, const Source& source) {
  throw TypeFailure(fmt::format("{} in {} must be {}, not {}", quoteText(name), source.text(), expected, kindOf(got)));
}

namespace {
const Value& member(const Value& parent, std::string_view key, std::string_view name, const Source& source) {
  // Absent and null differ here: a missing key is a KeyFailure, while a null under the key is
  // returned and then fails the kind check as "not null". The parent must already be known to be a
  // map.
  const Value* found = parent.asMap().find(key);
  if (!found) failMissing(name, source);
  return *found;
}
}  // namespace

const Value& requireMap(const Value& value, std::string_view name, const Source& source) {
  if (!value.isMap()) failKind(name, "a map", value, source);
  return value;
}

const Value& requireMap(const Value& parent, std::string_view key, std::string_view name, const Source& source) {
  return requireMap(member(parent, key, name, source), name, source);
}

const std::string& requireText(const Value& value, std::string_view name, const Source& source) {
  if (!value.isString()) failKind(name, "a text", value, source);
  return value.asString();
}

const std::string& requireText(const Value& parent, std::string_view key, std::string_view name,
                               const Source& source) {
  return requireText(member(parent, key, name, source), name, source);
}

const Value& requireNumber(const Value& value, std::string_view name, const Source& source) {
  if (!value.isNumber()) failKind(name, "a number", value, source);
  return value;
}

double requireLimit(const Value& options, std::string_view key, std::string_view name, double fallback,
                    const Source& source) {
  const Value value = options.get(key);
  // Unlike in member(), null counts as absent here, and the fallback is returned without the range
  // check below.
  if (value.isNull()) return fallback;
  const double limit = requireNumber(value, name, source).asFloat();
  // Written as !(limit > 0) so that NaN, which compares false with everything, is refused too.
  if (!(limit > 0) || std::isinf(limit))
    throw ValueFailure(fmt::format("{} in {} must be a number above 0", quoteText(name), source.text()));
  return limit;
}

std::chrono::milliseconds requireSeconds(const Value& options, std::string_view key, std::string_view name,
                                         std::chrono::milliseconds fallback, const Source& source) {
  // The fallback goes through seconds and back: 1500 ms becomes 1.5 and returns as 1500 ms. A
  // setting of 2.5 gives 2500 ms.
  const double seconds = requireLimit(options, key, name, std::chrono::duration<double>(fallback).count(), source);
  // Far past any run; keeps the count of milliseconds in range.
  return std::chrono::milliseconds(static_cast<long long>(std::min(seconds, 1e12) * 1000));
}

std::string pathOf(std::string_view parent, std::string_view key) {
  // An empty parent stands for the top level, where the key is named without an arrow.
  return parent.empty() ? std::string(key) : fmt::format("{} -> {}", parent, key);
}

}  // namespace vdc::settings
