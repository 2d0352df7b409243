#include "directoryconnector/utilities/elements.h"

namespace vdc {

Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten) {
  Value value = element[attribute];
  if (flatten && value.isList()) return value[0];
  return value;
}

}  // namespace vdc
