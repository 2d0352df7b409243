/*
 * Wraps a hand-made request in a call, comparing its method name with each known method to decide
 * whether it counts as a query.
 */
#include "support/hand_built_call.h"

namespace vdc::test {

vesk::Call handBuilt(const Value& request) {
  using vesk::Method;
  const Value method = request.get("method");
  bool query = false;
  for (int m = 0; method.isString() && m <= static_cast<int>(Method::ConfigStateGetObjects); ++m)
    if (vesk::methodName(static_cast<Method>(m)) == method.asString()) query = vesk::isQuery(static_cast<Method>(m));
  return vesk::Call(request, {}, query);
}

}  // namespace vdc::test
