#include "support/values.h"

namespace vdc::test {

Value texts(std::initializer_list<Value> items) { return Value::list(items); }

std::string describe(const Value& action) {
  const std::string method = action["method"].asString();
  const Value params = action["params"];
  if (method == "group_insertObject") {
    const Value g = params[0];
    return "create " + g["id"].str() + " below " + g["parentGroupId"].str() + " (" + g["description"].str() + ")";
  }
  if (method == "objectToGroup_createObjects")
    return "assign " + params[0]["objectId"].str() + " to " + params[0]["groupId"].str();
  if (method == "objectToGroup_deleteObjects")
    return "unassign " + params[0]["objectId"].str() + " from " + params[0]["groupId"].str();
  if (method == "objectToGroup_delete") return "unassign " + params[2].str() + " from " + params[1].str();
  if (method == "group_delete") return "delete " + params[0].str();
  return method;
}

}  // namespace vdc::test
