#include "support/values.h"

namespace vdc::test {

Value texts(std::initializer_list<Value> items) { return Value::list(items); }

std::string describe(const Value& action) {
  const std::string method = action["method"].asString();
  const Value params = action["params"];
  if (method == "group_insertObject") {
    const Value g = params[0];
    return "create " + g["id"].plainText() + " below " + g["parentGroupId"].plainText() + " (" +
           g["description"].plainText() + ")";
  }
  if (method == "objectToGroup_createObjects")
    return "assign " + params[0]["objectId"].plainText() + " to " + params[0]["groupId"].plainText();
  if (method == "objectToGroup_deleteObjects")
    return "unassign " + params[0]["objectId"].plainText() + " from " + params[0]["groupId"].plainText();
  if (method == "objectToGroup_delete") return "unassign " + params[2].plainText() + " from " + params[1].plainText();
  if (method == "group_delete") return "delete " + params[0].plainText();
  return method;
}

}  // namespace vdc::test
