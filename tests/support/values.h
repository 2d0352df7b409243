// Short forms shared by the tests: lists of texts, and actions in one line.
#pragma once

#include <initializer_list>
#include <string>

#include "common/value.h"

namespace vdc::test {

/// A new list of the given items.
Value texts(std::initializer_list<Value> items);

/// What an action does, in one line, for comparing sequences: "create g below
/// p (description)", "assign c to g", "unassign c from g", "delete g", or the
/// method name for any other call.
std::string describe(const Value& action);

}  // namespace vdc::test
