/*
 * Reads one attribute from an element, reducing a list to its first item: ["a", "b"] gives "a".
 * The pointer variant answers null for an absent member or an empty list.
 */
#include "directoryconnector/ldap/elements.h"

namespace vdc::ldap {

Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten) {
  Value value = element[attribute];
  if (flatten && value.isList()) return value[0];
  return value;
}

const Value* findAttributeInElement(const Value& element, std::string_view attribute) {
  const Value* value = element.asMap().find(attribute);
  if (!value || !value->isList()) return value;
  return value->asList().empty() ? nullptr : &value->asList().front();
}

}  // namespace vdc::ldap
