// YAML text to Value, with plain scalars resolved by the YAML 1.1 rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/value.h"

namespace vdc {

/// A text that is not one well-formed YAML document.
class YAMLFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "YAMLError"; }
};

/// A map value that YAML read otherwise than it is written: a plain scalar
/// that became a number of another form (0123 is 83), or a double-quoted one
/// whose backslash escapes made a control character ("EXAMPLE\vesk").
struct ReshapedScalar {
  enum class Kind { Number, ControlCharacter };
  Kind kind;
  std::string path;     ///< the keys down to it, "behaviour -> root_dir_in_vesk"
  std::string written;  ///< as the file has it, quotes included
  Value value;          ///< as read
  std::size_t line = 0;
};

/// A key that one map of the document holds twice; the map keeps the second
/// value, as it always has.
struct DuplicateKey {
  std::string path;  ///< the keys down to it, "behaviour -> max_absent_clients"
  std::size_t firstLine = 0;
  std::size_t secondLine = 0;
  Value first;  ///< the value given first, which the second one replaced
};

/// Parses a stream that holds at most one document and returns its root,
/// or nothing when the stream holds no document (empty, or only comments).
/// `source` names the text in failure messages. Aliases share the value of
/// their anchor; map keys that are not texts are stored under their text form.
/// Documents nested too deeply or whose aliases expand too far are refused
/// (yaml_builder.h has the limits). With `reshaped`, lists the map values
/// that YAML read otherwise than they are written there; with `duplicates`,
/// the keys that a map holds more than once (merged keys that the map's own
/// keys override are no duplicates).
std::optional<Value> parseYaml(const std::string& text, const std::string& source,
                               std::vector<ReshapedScalar>* reshaped = nullptr,
                               std::vector<DuplicateKey>* duplicates = nullptr);

/// A plain (unquoted, untagged) scalar resolved by the YAML 1.1 rules:
/// truth values (yes/no/on/off/true/false in three spellings), null (~, null,
/// empty), integers (binary, octal, decimal, hexadecimal, base 60, with "_"),
/// floating-point numbers (.inf, .nan), else the text itself. Raises
/// ValueFailure for an integer that does not fit into 64 bits.
Value resolvePlainScalar(const std::string& text);

/// The value of a scalar with an explicit tag (!!str, !!null, !!bool, !!int,
/// !!float, or the non-specific "!"); nothing when the tag is not one of
/// these or the text does not have the tag's form. Raises ValueFailure as
/// resolvePlainScalar does.
std::optional<Value> constructTagged(const std::string& tag, const std::string& text);

}  // namespace vdc
