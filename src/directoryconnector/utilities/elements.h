// Reading values out of elements (flattened directory search results).
#pragma once

#include <string_view>

#include "common/value.h"
#include "directoryconnector/ldap/element.h"

namespace vdc {

using ldap::findMember;

/// The element's member (findMember); with `flatten`, a list gives its first item. A
/// missing member is a key failure, an empty list an index failure.
Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten = true);

/// The same read of an attribute that may well be absent: null where
/// getAttributeFromElement fails with a key or index failure. Throwing costs
/// more than the rest of a computer's conversion.
const Value* findAttributeInElement(const Value& element, std::string_view attribute);

}  // namespace vdc
