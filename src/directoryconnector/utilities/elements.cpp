#include "directoryconnector/utilities/elements.h"

#include "common/failures.h"
#include "common/format.h"
#include "common/text.h"

namespace vdc {

const Value* findMember(const Value& element, std::string_view attribute) {
  const Map& members = element.asMap();
  if (const Value* exact = members.find(attribute)) return exact;
  // Attribute names compare without regard to case (RFC 4512): the
  // directory may write "dNSHostName" where the settings say "dnshostname".
  for (const auto& [name, value] : members)
    if (text::equalsIgnoringCase(name, attribute)) return &value;
  return nullptr;
}

Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten) {
  const Value* member = findMember(element, attribute);
  if (!member) throw KeyFailure(quoteText(attribute));
  if (flatten && member->isList()) return (*member)[0];
  return *member;
}

const Value* findAttributeInElement(const Value& element, std::string_view attribute) {
  const Value* value = findMember(element, attribute);
  if (!value || !value->isList()) return value;
  return value->asList().empty() ? nullptr : &value->asList().front();
}

}  // namespace vdc
