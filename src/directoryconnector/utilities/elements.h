// Reading values out of elements (flattened directory search results).
#pragma once

#include <string_view>

#include "common/value.h"

namespace vdc {

/// The element's member; with `flatten`, a list gives its first item. A
/// missing member is a key failure, an empty list an index failure.
Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten = true);

}  // namespace vdc
