// The requests a simulator received, in readable forms for comparing runs.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/value.h"

namespace vdc::test {

/// The methods that change the server's state.
extern const std::set<std::string> kWriteMethods;

/// The method of each request object, in order.
std::vector<std::string> methodsOf(const Value& requests);
/// The methods of the writing requests, in order.
std::vector<std::string> writesOf(const Value& requests);
/// Each writing request in one line ("client x", "group g in p", "assign c to g", ...), in order;
/// an assignment call with a list of records gives a line for each.
std::vector<std::string> changesOf(const Value& requests);

/// A server state with the records of each part in sorted order: runs that
/// end with the same records in another order compare equal.
std::string sortedState(const Value& state);

}  // namespace vdc::test
