#include "directoryconnector/ldap/element.h"

#include <cstdint>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"

namespace vdc::ldap {

namespace {

bool isSecret(const std::string& name, const SecretAttributes& secrets) {
  for (const std::string& secret : secrets)
    if (text::equalsIgnoringCase(name, secret)) return true;
  return false;
}

/// A copy of the map with the secret members masked; `depth` allows one level
/// of nested attribute maps.
Value maskMap(const Value& map, const SecretAttributes& secrets, int depth) {
  Value copy = Value::newMap();
  for (const auto& [key, value] : map.asMap()) {
    if (isSecret(key, secrets)) {
      copy.mutableMap().set(key, maskedSecret(value));
    } else if (depth > 0 && value.isMap() && (key == "attributes" || key == "entry_attributes")) {
      copy.mutableMap().set(key, maskMap(value, secrets, depth - 1));
    } else {
      copy.mutableMap().set(key, value);
    }
  }
  return copy;
}

}  // namespace

Value maskedSecret(const Value& value) {
  const Value masked(logging::SECRET_REPLACEMENT_STRING);
  if (!value.isList()) return value.truthy() ? masked : value;
  Value list = Value::newList();
  for (const Value& item : value.asList()) list.mutableList().push_back(item.truthy() ? masked : item);
  return list;
}

Value maskSecrets(const Value& result, const SecretAttributes& secrets) {
  if (!result.isMap() || secrets.empty()) return result;
  return maskMap(result, secrets, 1);
}

bool isPlainEntry(const Value& result) {
  return result.isMap() && result.contains("entry_dn") && !result.contains("type");
}

Value entryDn(const Value& result) {
  if (!result.isMap()) return Value();
  if (isPlainEntry(result)) return result.get("entry_dn");
  return result.get("dn");
}

Value convertElementToDict(Value element, const SecretAttributes& secrets) {
  if (!element.isMap()) return element;
  Value source = element;
  if (isPlainEntry(element)) {
    source = Value::map({{"dn", element.get("entry_dn")}, {"attributes", element.get("entry_attributes")}});
    logger().debug("elemDict is: {0:r}", SecretsMasked{source, secrets});
  }
  // A new map, so that the search result itself stays as it was delivered.
  Value result = Value::newMap();
  Map& flat = result.mutableMap();
  Value attributes;
  for (const auto& [key, value] : source.asMap()) {
    if (key == "attributes") {
      attributes = value;
    } else {
      flat.set(key, value);
    }
  }
  if (attributes.isMap()) {
    for (const auto& [name, values] : attributes.asMap()) {
      const Value* existing = flat.find(name);
      if (existing && existing->truthy()) continue;  // a set top-level member wins
      flat.set(name, values);
    }
  }
  return result;
}

void checkConnectionToDirectory(Generator<Value>& elements, const SecretAttributes& secrets) {
  std::int64_t count = 0;
  try {
    for (const Value& element : elements) {
      ++count;
      logger().debug("Picked up element #{0}: {1}", count, SecretsMasked{element, secrets});
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    logger().exception("{}", describeFailure(e));
    throw;
  }
  logger().info("The current settings matched {0} elements.", count);
  if (count == 0) {
    logger().warning("No elements found. Does your search criteria fit?");
    throw Failure("No elements found. Does your search criteria fit?");
  }
}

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
