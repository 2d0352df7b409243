// Element and action streams in the sync tests.
#pragma once

#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/vesk/actions.h"
#include "support/values.h"

namespace vdc::test {

/// A lazy stream over fixed elements; `pulled` counts the elements handed out.
/// Each made by test::element.
Generator<ldap::Element> elementsOf(std::vector<Value> elements, int* pulled = nullptr);

/// The non-empty entries of an action stream, pulled without sending anything.
std::vector<vesk::Action> collect(Generator<vesk::Action> actions);
/// The method of each action.
std::vector<std::string> methodsOf(const std::vector<vesk::Action>& actions);
/// describe() of the action's request.
inline std::string describe(const vesk::Action& action) { return describe(action.request()); }

}  // namespace vdc::test
