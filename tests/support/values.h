// Short forms shared by the tests: lists of texts, and actions in one line.
#pragma once

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

#include "common/value.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/vesk/id_set.h"

namespace vdc::test {

/// A new list of the given items.
Value texts(std::initializer_list<Value> items);

/// An element written as the map it reads as: its "dn" member (a text) is the
/// DN, "type" "searchResEntry" marks an entry of a paged search and
/// "searchResRef" a reference; the others are the attributes.
ldap::Element element(const Value& members);

/// A chain of `depth` containers, lists and maps by turns from an outer list,
/// each the only item of the one above (maps hold it under "k"); the innermost
/// holds `leaf`. Calls `visit(level, container)` for each, outermost first.
Value deepChain(std::size_t depth, const Value& leaf,
                const std::function<void(std::size_t, const Value&)>& visit = {});

/// What an action does, in one line, for comparing sequences: "create g below
/// p (description)", "assign c to g", "unassign c from g", "delete g", or the
/// method name for any other call.
std::string describe(const Value& action);

}  // namespace vdc::test

namespace vdc::vesk {

/// Whether the two sets hold the same ids, for the tests' comparisons.
bool operator==(const IdSet& a, const IdSet& b);
/// Shows the set as the test framework's failure messages print it.
void PrintTo(const IdSet& set, std::ostream* out);

}  // namespace vdc::vesk
