/*
 * Turns test data into compact forms: an action becomes one readable line, a map becomes an LDAP
 * element, a depth becomes a nested container. The IdSet functions sit in that type's own
 * namespace so that argument-dependent lookup finds them from the test framework's templates.
 */
#include "support/values.h"

#include <algorithm>

#include "common/format.h"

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
  // The params are positional here (group type, group, client), so the client is at 2 and the
  // group at 1.
  if (method == "objectToGroup_delete") return "unassign " + params[2].plainText() + " from " + params[1].plainText();
  if (method == "group_delete") return "delete " + params[0].plainText();
  return method;
}

// Depth 3 gives [{"k": [leaf]}]; depth 0 gives an empty list, without the leaf and without a
// visit.
Value deepChain(std::size_t depth, const Value& leaf, const std::function<void(std::size_t, const Value&)>& visit) {
  const Value root = Value::newList();
  Value inner = root;
  for (std::size_t level = 0; level < depth; ++level) {
    if (visit) visit(level, inner);
    const Value next = level + 1 == depth ? leaf : level % 2 ? Value::newList() : Value::newMap();
    if (inner.isList()) inner.mutableList().push_back(next);
    else inner.mutableMap().set("k", next);
    // The container was attached while still empty and is filled on the next turn, which works
    // because copies of a Value share their contents.
    inner = next;
  }
  return root;
}

ldap::Element element(const Value& members) {
  ldap::Element element;
  for (const auto& [name, value] : members.asMap()) {
    // A "dn" that is not a text, or another "type", ends up among the attributes.
    if (name == "dn" && value.isString())
      element.dn = value.asString();
    else if (name == "type" && value == Value("searchResRef"))
      element.isReference = true;
    else if (name == "type" && value == Value("searchResEntry"))
      element.paged = true;
    else
      element.attributes.mutableMap().set(name, value);
  }
  return element;
}

}  // namespace vdc::test

namespace vdc::vesk {

bool operator==(const IdSet& a, const IdSet& b) {
  // The sizes come first because this form of std::equal reads `b` as far as `a` is long.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void PrintTo(const IdSet& set, std::ostream* out) {
  *out << '{';
  const char* separator = "";
  for (std::string_view id : set) {
    *out << separator << quoteText(id);
    separator = ", ";
  }
  *out << '}';
}

}  // namespace vdc::vesk
