// The settings checks: every reader of the settings tree that finds a key
// missing or of the wrong kind fails through these, so that every such
// message has one layout:
//   'directory -> search_base' is missing in the configuration file '/etc/vesk/dc.yaml'
//   'vesk -> address' in the configuration must be a text, not a list
// A message names the kind of a wrong value, never the value: it may be a password.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/value.h"

namespace vdc::settings {

/// Where the settings came from, as messages name it.
class Source {
 public:
  /// "the configuration": for readers that are given a branch only.
  Source() = default;
  /// "the configuration file 'PATH'", the path taken from the tree's `config`
  /// entry; "the configuration file" when the tree holds none.
  static Source ofTree(const Value& tree);
  static Source ofFile(const std::string& path);
  const std::string& text() const { return text_; }

 private:
  explicit Source(std::string text) : text_(std::move(text)) {}
  std::string text_ = "the configuration";
};

/// "a map", "a text", "null", ...: the kind of a value as messages name it.
std::string kindOf(const Value& value);

/// A KeyFailure: "'NAME' is missing in SOURCE".
[[noreturn]] void failMissing(std::string_view name, const Source& source = {});
/// A TypeFailure: "'NAME' in SOURCE must be EXPECTED, not KIND".
[[noreturn]] void failKind(std::string_view name, std::string_view expected, const Value& got,
                           const Source& source = {});

/// The map under `key`; `name` is its full path ("directory -> connection_options").
const Value& requireMap(const Value& parent, std::string_view key, std::string_view name, const Source& source = {});
/// The text under `key`.
const std::string& requireText(const Value& parent, std::string_view key, std::string_view name,
                               const Source& source = {});
/// `value` itself when it is a text.
const std::string& requireText(const Value& value, std::string_view name, const Source& source = {});
/// `value` itself when it is a map.
const Value& requireMap(const Value& value, std::string_view name, const Source& source = {});
/// `value` itself when it is a number (whole or not; a truth value counts as one).
const Value& requireNumber(const Value& value, std::string_view name, const Source& source = {});

/// The number under `key` of `options` (`fallback` when absent or null): a
/// limit, which must be above 0 and finite (a ValueFailure naming it otherwise).
double requireLimit(const Value& options, std::string_view key, std::string_view name, double fallback,
                    const Source& source = {});
/// The same for a limit in seconds.
std::chrono::milliseconds requireSeconds(const Value& options, std::string_view key, std::string_view name,
                                         std::chrono::milliseconds fallback, const Source& source = {});

/// "PARENT -> KEY", the full name of a key below a branch.
std::string pathOf(std::string_view parent, std::string_view key);

}  // namespace vdc::settings
