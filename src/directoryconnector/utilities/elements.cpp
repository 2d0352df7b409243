/*
 * Reads one attribute of an element, either as a copy with exceptions for what is missing or as a
 * pointer that is null instead.
 */
#include "directoryconnector/utilities/elements.h"

#include "common/failures.h"
#include "common/format.h"

namespace vdc {

Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten) {
  const Value* member = findMember(element, attribute);
  if (!member) throw KeyFailure(quoteText(attribute));
  if (flatten && member->isList()) return (*member)[0];
  return *member;
}

const Value* findAttributeInElement(const Value& element, std::string_view attribute) {
  const Value* value = findMember(element, attribute);
  if (!value || !value->isList()) return value;
  // Points into the element's own list, so the result must not outlive the element or a change to
  // that list.
  return value->asList().empty() ? nullptr : &value->asList().front();
}

}  // namespace vdc
