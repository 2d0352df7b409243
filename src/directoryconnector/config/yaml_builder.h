// The limits within which parseYaml builds the value tree of a YAML text
// from libyaml's events: a hostile or broken file must not exhaust the stack
// or the memory. Lists and maps nested deeper than MAX_VALUE_NESTING
// (common/value.h) are refused.
#pragma once

#include <cstddef>

namespace vdc {

/// A document that stands for more nodes than this once every alias is
/// expanded is refused: aliases share their anchor's value, but printing or
/// copying the tree, or a collection used as a map key, expands them.
constexpr std::size_t MAX_YAML_EXPANDED_NODES = 4'000'000;

}  // namespace vdc
