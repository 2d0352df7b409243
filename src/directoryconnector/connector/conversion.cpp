#include "directoryconnector/connector/conversion.h"

#include "common/failures.h"
#include "common/json.h"
#include "common/logging/logging.h"
#include "directoryconnector/connector/client_hosts.h"
#include "directoryconnector/connector/depots.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/ldap/dn.h"
#include "common/text.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/switches.h"
#include "directoryconnector/utilities/elements.h"
#include "directoryconnector/utilities/naming.h"
#include "directoryconnector/utilities/send_only_changes.h"

namespace vdc::connector {

namespace {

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

std::vector<std::string_view> ClientMapping::comparedFields() const {
  std::vector<std::string_view> fields;
  for (std::string_view name : FIELDS)
    if (name != "id" && !field(name).empty()) fields.push_back(name);
  return fields;
}

ldap::SecretAttributes ClientMapping::secrets() const {
  if (oneTimePassword.empty()) return {};
  return {oneTimePassword};
}

ConversionOptions ConversionOptions::fromBehaviour(const Value& behaviour) {
  using settings::known;
  constexpr std::string_view kBranch = "behaviour";
  const auto flag = [&](std::string_view key) { return settings::switchOf(behaviour, kBranch, key); };
  const std::string_view attribute = known(kBranch, "identifying_attribute");
  return {.identifyingAttribute =
              settings::requireText(behaviour.get(attribute, "dn"), settings::pathOf(kBranch, attribute)),
          .skipAddingClients = flag(known(kBranch, "skip_adding_clients")),
          .updateExistingClients = flag(known(kBranch, "update_existing_clients")),
          .preferLocationFromDirectory = flag(known(kBranch, "prefer_location_from_directory")),
          .groupDescription = grouphandling::groupDescriptionFrom(behaviour),
          .sendOnlyChanges = vdc::sendOnlyChanges(behaviour)};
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
  return m;
}

Value getDNFromElement(const Value& element, const std::string& identifyingAttribute,
                       const ldap::SecretAttributes& secrets) {
  try {
    const Value* dn = findMember(element, identifyingAttribute);
    if (!dn) throw KeyFailure(quoteText(identifyingAttribute));
    return *dn;
  } catch (const KeyFailure& e) {
    if (isDebug())
      logger().debug("Failed to get identifying name from {:r} (via attribute {:r}): {}", ldap::SecretsMasked{element, secrets},
                     quoted(identifyingAttribute), failureText(e));
    logger().critical("Unable to get the identifying name for the current element!");
    throw;
  }
}

Value getGrouplist(const std::string& dn) {
  Value groups = Value::newList();
  for (const ldap::Rdn& rdn : ldap::dnComponents(dn)) {
    if (text::lower(rdn.text).rfind("ou=", 0) != 0) continue;
    groups.mutableList().emplace_back(text::replaceUmlauts(text::strip(text::lower(rdn.value))));
  }
  logger().debug("Groups {:r} extracted from {}", groups, Value(dn));
  return groups;
}

Value replaceGroups(Value groups, const Value& replacementMap) {
  const Map& replacements = replacementMap.asMap();
  for (Value& name : groups.mutableList()) {
    const Value* replacement = replacements.find(name.asString());
    if (!replacement) continue;
    Value old = name;
    name = Value(text::strip(text::lower(replacement->asString())));
    logger().debug("Replaced group {:r} with {:r}", old, *replacement);
  }
  return groups;
}

Value getGroupsFromDN(const Value& element, const std::string& dn, const Value& replacementMap) {
  Value groups = getGrouplist(dn);
  // Units in the category stand innermost. Each name is parsed on its own: a
  // category that is no name must not spoil the parse of the entry's name.
  if (const Value* category = findAttributeInElement(element, "objectCategory")) {
    Value all = getGrouplist(category->plainText());
    for (Value& group : groups.mutableList()) all.mutableList().push_back(std::move(group));
    groups = std::move(all);
  }
  return replaceGroups(std::move(groups), replacementMap);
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
                      quoted(attribute));
    // A pre-staged computer account has no host name yet; the filter can
    // leave such accounts out.
    throw KeyFailure(fmt::format("The entry {} has no {} for the client id; add '({}=*)' to "
                                 "directory -> search_query_computers to leave out entries without it",
                                 quoteText(dn), quoteText(attribute), attribute));
  }
  std::string fqdn = name.plainText();
  if (!isFqdn(fqdn)) {
    logger().debug("Need to create a fqdn...");
    fqdn += "." + getDomain(dn);
  }
  fqdn = text::lower(fqdn);
  logger().debug("Using {:r} as fqdn", quoted(fqdn));
  return fqdn;
}

namespace {

void logMissingAttribute(const Value& element, const std::string& attribute, const ldap::SecretAttributes& secrets) {
  try {
    getAttributeFromElement(element, attribute);
  } catch (const KeyFailure& e) {
    logger().debug("No {:r} in {:r}? Received {}", quoted(attribute), ldap::SecretsMasked{element, secrets}, failureText(e));
  } catch (const IndexFailure& e) {
    logger().debug("No {:r} in {:r} probably not filled. Received {}", quoted(attribute), ldap::SecretsMasked{element, secrets},
                   failureText(e));
  }
}

// convertToStringIfNotNone without its messages: null for a missing attribute.
Value attributeText(const Value& element, const std::string& attribute) {
  if (attribute.empty()) return {};
  const Value* value = findAttributeInElement(element, attribute);
  if (!value) return {};
  if (value->isNull() || value->isString()) return *value;
  return Value(value->plainText());
}

}  // namespace

Value convertToStringIfNotNone(const Value& element, const std::string& attribute,
                               const ldap::SecretAttributes& secrets) {
  // The failure's own text is only wanted for the debug line.
  if (isDebug() && !attribute.empty() && !findAttributeInElement(element, attribute))
    logMissingAttribute(element, attribute, secrets);
  return attributeText(element, attribute);
}

namespace {

// The creation of a client, with `attr` reading the attribute values.
template <typename AttributeReader>
Value creationAction(const std::string& clientId, const ClientMapping& mapping, AttributeReader&& attr) {
  Value params = Value::list({Value(clientId), Value(), attr(mapping.description), attr(mapping.notes),
                              attr(mapping.hardwareAddress), attr(mapping.ipAddress), attr(mapping.inventoryNumber),
                              Value(), Value(), Value("2000-01-01 00:00:00")});
  // The masking of logged actions finds the one-time password at this place.
  params.mutableList()[vesk::CLIENT_CREATION_PASSWORD_PARAM] = attr(mapping.oneTimePassword);
  return vesk::createJSONRPC("host_createVeskClient", params);
}

// At most the first `limit` bytes of a text (whole characters), marked when cut.
std::string shortened(const std::string& text, std::size_t limit = 120) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

// The mapped attribute whose value takes the most room in a request.
std::string largestAttribute(const std::string& clientId, const Value& element, const ClientMapping& mapping) {
  std::string largest = mapping.id;
  std::size_t largestRoom = vesk::percentEncodedLength(toJsonText(Value(clientId)));
  for (std::string_view field : mapping.comparedFields()) {
    const Value value = attributeText(element, mapping.field(field));
    if (!value.isString()) continue;
    const std::size_t room = vesk::percentEncodedLength(toJsonText(value));
    if (room > largestRoom) {
      largest = mapping.field(field);
      largestRoom = room;
    }
  }
  return largest;
}

// One value the directory holds, too long for any request, must not stop the
// mirror for every other client: the client is left out, with an ERROR, and
// counted in `refused` (when given).
bool skipsOversizedClient(vesk::Session& session, const std::string& clientId, const Value& element,
                          const ClientMapping& mapping, long* refused) {
  const Value probe = creationAction(clientId, mapping, [&](const std::string& a) { return attributeText(element, a); });
  const std::optional<std::string> refusal = session.requestRefusal(vesk::toWireJson(probe));
  if (!refusal) return false;
  logger().error("Client {:r} is skipped: the value of its attribute {:r} makes the request to the vesk server too "
                 "long ({}).",
                 quoted(shortened(clientId)), quoted(largestAttribute(clientId, element, mapping)), *refusal);
  if (refused) ++*refused;
  return true;
}

}  // namespace

Value getClientCreationAction(const std::string& clientId, const Value& element, const ClientMapping& mapping) {
  const ldap::SecretAttributes secrets = mapping.secrets();
  return creationAction(clientId, mapping,
                        [&](const std::string& attribute) { return convertToStringIfNotNone(element, attribute, secrets); });
}

bool areValuesDifferent(const Value& a, const Value& b) {
  return (a.truthy() || b.truthy()) && !(a == b);
}

Value getClientUpdateAction(vesk::Session& session, const std::string& clientId, const Value& element,
                            const ClientMapping& mapping) {
  return clientUpdateAction(vesk::getHostFromVesk(session, clientId), clientId, element, mapping);
}

bool differsFromElement(const Value& host, const Value& element, const ClientMapping& mapping) {
  for (std::string_view field : mapping.comparedFields()) {
    const Value directoryValue = attributeText(element, mapping.field(field));
    if (areValuesDifferent(host[field], directoryValue)) return true;
  }
  return false;
}

Value clientUpdateAction(Value host, const std::string& clientId, const Value& element, const ClientMapping& mapping) {
  bool needsUpdate = false;
  const ldap::SecretAttributes secrets = mapping.secrets();
  for (std::string_view field : mapping.comparedFields()) {
    const std::string& attribute = mapping.field(field);
    const Value serverValue = host[field];
    const Value directoryValue = convertToStringIfNotNone(element, attribute, secrets);
    if (field == "oneTimePassword")
      logger().debug("Comparing {:r} (vesk) and {:r} (directory)", ldap::maskedSecret(serverValue),
                     ldap::maskedSecret(directoryValue));
    else
      logger().debug("Comparing {:r} (vesk) and {:r} (directory)", serverValue, directoryValue);
    if (areValuesDifferent(serverValue, directoryValue)) {
      logger().debug("Difference detected. Updating {} of our vesk host.", field);
      host.mutableMap().set(field, directoryValue);
      needsUpdate = true;
    }
  }
  if (!needsUpdate) return {};
  logger().info("Updating attributes of host {:r}", quoted(clientId));
  return vesk::createJSONRPC("host_insertObject", Value::list({host}));
}

Generator<Value> convertComputers(Generator<Value> elements, vesk::IdSet& hostsInVesk,
                                  grouphandling::BaseGroupHandler& groupHandler, vesk::Session& session,
                                  Value mapping, ConversionOptions options, long* refusedClients) {
  using settings::known;
  const ClientMapping clientMapping = createClientMapping(mapping[known("mapping", "client")]);
  const ldap::SecretAttributes secrets = clientMapping.secrets();
  const std::string_view groupName = known("mapping", "groupName");
  const Value replacementMap = mapping.contains(groupName) ? mapping[groupName] : Value::newMap();
  const Value depotMapping = mapping.get(known("mapping", "depot"));
  const bool assignDepots = depotMapping.truthy();
  const Value depots = assignDepots ? vesk::get_depots(session) : Value();
  // The ids treated as existing: the caller's hosts and the clients whose
  // creation was emitted. The copy shares the caller's storage.
  vesk::IdSet knownIds = hostsInVesk;

  const bool descriptionFromDn = options.groupDescription == grouphandling::GroupDescription::Dn;
  ClientHosts clientHosts(session, clientMapping);

  ldap::ReferenceLog references;
  for (Value& element : elements) {
    if (ldap::isReference(element)) {
      references.skip(element);
      continue;
    }
    if (isDebug()) logger().debug("Next element: {:r}", ldap::SecretsMasked{element, secrets});

    const std::string dn = getDNFromElement(element, options.identifyingAttribute, secrets).asString();
    Value parentGroups = getGroupsFromDN(element, dn, replacementMap);
    logger().debug("clientAttributes: {}", clientMapping.id);
    logger().debug("clientAttributes.id: {}", clientMapping.id);
    const std::string clientId = getFQDN(element, clientMapping.id, dn);

    Value description;
    if (descriptionFromDn) description = Value(ldap::dnFrom(ldap::dnComponents(dn), 1));
    // The group handler reads each unit's description by its name.
    if (options.groupDescription == grouphandling::GroupDescription::Directory) description = Value(dn);

    if (knownIds.contains(clientId)) {
      // Strict: an id given twice in one run is no longer in the caller's set.
      if (hostsInVesk.erase(clientId) == 0) throw KeyFailure(quoteText(clientId));
      logger().info("Host {:r} exists in vesk", quoted(clientId));
      if (options.updateExistingClients) {
        if (skipsOversizedClient(session, clientId, element, clientMapping, refusedClients)) continue;
        logger().info("Updating existing host {:r}", quoted(clientId));
        if (options.preferLocationFromDirectory && groupHandler.relocatesExistingClients()) {
          logger().debug("Removing existing group assignments of {:r}", quoted(clientId));
          co_yield groupHandler.deleteGroupAssignments(clientId);
        }
        for (Value& action : groupHandler.processGroups(clientId, parentGroups, description)) co_yield action;
        // Not a conditional expression inside co_yield: g++ 12 miscompiles one
        // whose arms make temporaries.
        Value update = options.sendOnlyChanges ? clientHosts.updateAction(clientId, element)
                                               : getClientUpdateAction(session, clientId, element, clientMapping);
        co_yield update;
        if (assignDepots) co_yield depot_assignment(depots, depotMapping, clientId, clientMapping, element);
      } else if (isDebug()) {
        logger().debug("Skipped existing host {:r}", ldap::SecretsMasked{element, secrets});
      }
    } else if (options.skipAddingClients) {
      logger().info("Skipping creation of new clients...");
    } else {
      logger().info("Host {:r} does not exist in vesk.", quoted(clientId));
      if (skipsOversizedClient(session, clientId, element, clientMapping, refusedClients)) continue;
      co_yield getClientCreationAction(clientId, element, clientMapping);
      knownIds.insert(clientId);
      for (Value& action : groupHandler.processGroups(clientId, parentGroups, description)) co_yield action;
      if (assignDepots) co_yield depot_assignment(depots, depotMapping, clientId, clientMapping, element);
    }
  }
}

}  // namespace vdc::connector
