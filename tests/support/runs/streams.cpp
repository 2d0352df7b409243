/*
 * Feeds fixed elements to the code under test and gathers the actions it yields.
 */
#include "streams.h"

namespace vdc::test {

Generator<ldap::Element> elementsOf(std::vector<Value> elements, int* pulled) {
  for (const Value& members : elements) {
    // Counted before the yield, so an element the consumer never asks for stays out of the count.
    if (pulled) ++*pulled;
    co_yield element(members);
  }
}

std::vector<vesk::Action> collect(Generator<vesk::Action> actions) {
  std::vector<vesk::Action> out;
  for (vesk::Action& action : actions)
    if (!action.isNull()) out.push_back(action);
  return out;
}

std::vector<std::string> methodsOf(const std::vector<vesk::Action>& actions) {
  std::vector<std::string> out;
  for (const vesk::Action& a : actions) out.push_back(a["method"].asString());
  return out;
}

}  // namespace vdc::test
