#include "directoryconnector/connector/conversion.h"

#include <cctype>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/utilities/naming.h"

namespace vdc::connector {

namespace {

const Value kSecret("***secret***");

// The attribute holding one-time passwords, so that log messages that show a
// whole element can hide them. Set when the mapping is read.
std::string& secretAttribute() {
  static std::string name;
  return name;
}

Value maskSecretValue(const Value& v) {
  if (v.isList()) {
    Value masked = Value::newList();
    for (const Value& item : v.asList()) masked.asList().push_back(item.truthy() ? kSecret : item);
    return masked;
  }
  return v.truthy() ? kSecret : v;
}

// Attribute names are case-insensitive in LDAP, so the directory may return the
// secret attribute in another case than the mapping names it.
bool sameAttribute(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The element as it may be shown in a log message.
Value shown(const Value& element) {
  const std::string& attribute = secretAttribute();
  if (attribute.empty() || !element.isMap()) return element;
  Value copy;
  for (const auto& [key, value] : element.asMap()) {
    if (!sameAttribute(key, attribute)) continue;
    if (copy.isNull()) copy = element.clone();
    copy.asMap().set(key, maskSecretValue(value));
  }
  return copy.isNull() ? element : copy;
}

// A failure as it appears inside a message: kind and message.
std::string failureText(const Failure& e) { return std::string(e.kind()) + "(" + e.what() + ")"; }

bool isDebug() { return logger().isEnabledFor(logging::DEBUG); }

}  // namespace

const std::string& ClientMapping::field(std::string_view name) const {
  if (name == "id") return id;
  if (name == "description") return description;
  if (name == "notes") return notes;
  if (name == "hardwareAddress") return hardwareAddress;
  if (name == "ipAddress") return ipAddress;
  if (name == "inventoryNumber") return inventoryNumber;
  if (name == "oneTimePassword") return oneTimePassword;
  throw KeyFailure(quoteText(name));
}

ClientMapping createClientMapping(const Value& clientMapping) {
  // A false value (null, the empty text, false) leaves the field unmapped.
  auto attributeName = [](const Value& v) { return v.truthy() ? v.asString() : std::string(); };
  auto text = [&](std::string_view key) { return attributeName(clientMapping.get(key)); };
  ClientMapping m;
  m.id = attributeName(clientMapping[std::string_view("id")]);
  m.description = text("description");
  m.notes = text("notes");
  m.hardwareAddress = text("hardwareAddress");
  m.ipAddress = text("ipAddress");
  m.inventoryNumber = text("inventoryNumber");
  m.oneTimePassword = text("oneTimePassword");
  secretAttribute() = m.oneTimePassword;
  return m;
}

Value getDNFromElement(const Value& element, const std::string& identifyingAttribute) {
  try {
    return element[std::string_view(identifyingAttribute)];
  } catch (const KeyFailure& e) {
    if (isDebug())
      logger().debug("Failed to get identifying name from {:r} (via attribute {:r}): {}", shown(element),
                     Value(identifyingAttribute), failureText(e));
    logger().critical("Unable to get the identifying name for the current element!");
    throw;
  }
}

Value getGrouplist(const std::string& dn) {
  Value groups = Value::newList();
  for (const std::string& piece : text::split(text::lower(dn), ',')) {
    if (piece.rfind("ou=", 0) != 0) continue;
    groups.asList().emplace_back(text::replaceUmlauts(text::strip(std::string_view(piece).substr(3))));
  }
  logger().debug("Groups {:r} extracted from {}", groups, Value(dn));
  return groups;
}

Value replaceGroups(Value groups, const Value& replacementMap) {
  const Map& replacements = replacementMap.asMap();
  for (Value& name : groups.asList()) {
    const Value* replacement = replacements.find(name.asString());
    if (!replacement) continue;
    Value old = name;
    name = Value(text::strip(text::lower(replacement->asString())));
    logger().debug("Replaced group {:r} with {:r}", old, *replacement);
  }
  return groups;
}

Value getGroupsFromDN(const Value& element, const std::string& dn, const Value& replacementMap) {
  std::string fullName = dn;
  try {
    const Value category = getAttributeFromElement(element, "objectCategory");
    fullName = category.str() + "," + dn;
  } catch (const KeyFailure&) {
  } catch (const IndexFailure&) {
  }
  return replaceGroups(getGrouplist(fullName), replacementMap);
}

bool isFqdn(std::string_view name) {
  std::size_t dots = 0;
  for (char c : name) dots += (c == '.');
  return dots >= 2;
}

std::string getFQDN(const Value& element, const std::string& attribute, const std::string& dn) {
  Value name;
  try {
    name = getAttributeFromElement(element, attribute);
  } catch (const KeyFailure& e) {
    logger().debug("{} during reading of the attribute for the client id.", failureText(e));
    logger().critical("Unable to read the attribute {:r} specified for the client ID. Aborting.",
                      Value(attribute));
    throw;
  }
  std::string fqdn = name.str();
  if (!isFqdn(fqdn)) {
    logger().debug("Need to create a fqdn...");
    fqdn += "." + getDomain(dn);
  }
  fqdn = text::lower(fqdn);
  logger().debug("Using {:r} as fqdn", Value(fqdn));
  return fqdn;
}

Value convertToStringIfNotNone(const Value& element, const std::string& attribute) {
  if (attribute.empty()) return {};
  Value value;
  try {
    value = getAttributeFromElement(element, attribute);
  } catch (const KeyFailure& e) {
    if (isDebug())
      logger().debug("No {:r} in {:r}? Received {}", Value(attribute), shown(element), failureText(e));
    return {};
  } catch (const IndexFailure& e) {
    if (isDebug())
      logger().debug("No {:r} in {:r} probably not filled. Received {}", Value(attribute), shown(element),
                     failureText(e));
    return {};
  }
  if (value.isNull() || value.isString()) return value;
  return Value(value.str());
}

Value getClientCreationAction(const std::string& clientId, const Value& element, const ClientMapping& mapping) {
  auto attr = [&](const std::string& attribute) { return convertToStringIfNotNone(element, attribute); };
  return vesk::createJSONRPC("host_createVeskClient",
                             Value::list({Value(clientId), Value(), attr(mapping.description), attr(mapping.notes),
                                          attr(mapping.hardwareAddress), attr(mapping.ipAddress),
                                          attr(mapping.inventoryNumber), attr(mapping.oneTimePassword), Value(),
                                          Value("2000-01-01 00:00:00")}));
}

bool areValuesDifferent(const Value& a, const Value& b) {
  return (a.truthy() || b.truthy()) && !(a == b);
}

Value getClientUpdateAction(vesk::Session& session, const std::string& clientId, const Value& element,
                            const ClientMapping& mapping) {
  Value host = vesk::getHostFromVesk(session, clientId);
  bool needsUpdate = false;
  for (std::string_view field : ClientMapping::FIELDS) {
    const std::string& attribute = mapping.field(field);
    if (attribute.empty() || field == "id") continue;
    const Value serverValue = host[field];
    const Value directoryValue = convertToStringIfNotNone(element, attribute);
    if (field == "oneTimePassword")
      logger().debug("Comparing {:r} (vesk) and {:r} (directory)", maskSecretValue(serverValue),
                     maskSecretValue(directoryValue));
    else
      logger().debug("Comparing {:r} (vesk) and {:r} (directory)", serverValue, directoryValue);
    if (areValuesDifferent(serverValue, directoryValue)) {
      logger().debug("Difference detected. Updating {} of our vesk host.", field);
      host.asMap().set(field, directoryValue);
      needsUpdate = true;
    }
  }
  if (!needsUpdate) return {};
  logger().info("Updating attributes of host {:r}", Value(clientId));
  return vesk::createJSONRPC("host_insertObject", Value::list({host}));
}

Value listReplace(Value list, const Value& find, const Value& replacement) {
  for (Value& entry : list.asList()) {
    if (entry == find) {
      logger().debug("replacing {:r} with {:r}", entry, replacement);
      entry = replacement;
    }
  }
  return list;
}

Generator<Value> convertComputers(Generator<Value> elements, vesk::IdSet& hostsInVesk,
                                  grouphandling::BaseGroupHandler& groupHandler, vesk::Session& session,
                                  Value mapping, Value behaviour) {
  const ClientMapping clientMapping = createClientMapping(mapping["client"]);
  const Value replacementMap = mapping.contains("groupName") ? mapping["groupName"] : Value::newMap();
  if (mapping.get("depot").truthy())
    throw Failure("Depot assignment (mapping.depot) is not available in this build yet.");
  vesk::IdSet knownIds = hostsInVesk;

  const std::string identifyingAttribute = behaviour.get("identifying_attribute", "dn").asString();
  const bool skipAddingClients = behaviour.get("skip_adding_clients").truthy();
  const bool updateExistingClients = behaviour.get("update_existing_clients").truthy();
  const bool preferLocationFromDirectory = behaviour.get("prefer_location_from_directory").truthy();
  const bool descriptionFromDn = behaviour.get("group_description") == Value("dn");
  auto* dnHandler = dynamic_cast<grouphandling::DNbasedGroupHandler*>(&groupHandler);

  for (Value& element : elements) {
    if (element.get("type") == Value("searchResRef")) {
      logger().warning("Skipping reference to different server: {:r}", shown(element));
      continue;
    }
    if (isDebug()) logger().debug("Next element: {:r}", shown(element));

    const std::string dn = getDNFromElement(element, identifyingAttribute).asString();
    Value parentGroups = getGroupsFromDN(element, dn, replacementMap);
    logger().debug("clientAttributes: {}", clientMapping.id);
    logger().debug("clientAttributes.id: {}", clientMapping.id);
    const std::string clientId = getFQDN(element, clientMapping.id, dn);

    Value description;
    if (descriptionFromDn) description = Value(text::join(text::split(dn, ','), ",", 1));

    if (knownIds.count(clientId)) {
      // Strict: an id given twice in one run is no longer in the caller's set.
      if (hostsInVesk.erase(clientId) == 0) throw KeyFailure(quoteText(clientId));
      logger().info("Host {:r} exists in vesk", Value(clientId));
      if (updateExistingClients) {
        logger().info("Updating existing host {:r}", Value(clientId));
        if (preferLocationFromDirectory && dnHandler) {
          logger().debug("Removing existing group assignments of {:r}", Value(clientId));
          co_yield dnHandler->deleteGroupAssignments(clientId);
        }
        for (Value& action : groupHandler.processGroups(clientId, parentGroups, description)) co_yield action;
        co_yield getClientUpdateAction(session, clientId, element, clientMapping);
        // The depot assignment goes here.
      } else if (isDebug()) {
        logger().debug("Skipped existing host {:r}", shown(element));
      }
    } else if (skipAddingClients) {
      logger().info("Skipping creation of new clients...");
    } else {
      logger().info("Host {:r} does not exist in vesk.", Value(clientId));
      co_yield getClientCreationAction(clientId, element, clientMapping);
      knownIds.insert(clientId);
      for (Value& action : groupHandler.processGroups(clientId, parentGroups, description)) co_yield action;
      // The depot assignment goes here.
    }
  }
}

}  // namespace vdc::connector
