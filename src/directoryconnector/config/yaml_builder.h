// The value tree of a YAML text, built from libyaml's events, within limits
// that keep a hostile or broken file from exhausting the stack or the memory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/value.h"

namespace vdc {

/// Lists and maps nested deeper than this are refused. Far beyond any real
/// settings file, and shallow enough for every reader that walks the tree by
/// recursion (copying, comparing, printing, destroying).
constexpr std::size_t MAX_YAML_NESTING = 512;

/// A document that stands for more nodes than this once every alias is
/// expanded is refused: aliases share their anchor's value, but printing or
/// copying the tree, or a collection used as a map key, expands them.
constexpr std::size_t MAX_YAML_EXPANDED_NODES = 4'000'000;

/// The root of the stream's only document, or nothing when it holds none.
/// `source` names the text in failure messages (YAMLFailure).
std::optional<Value> buildYamlTree(const std::string& text, const std::string& source);

}  // namespace vdc
