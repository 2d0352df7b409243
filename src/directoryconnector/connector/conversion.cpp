#include "directoryconnector/connector/conversion.h"

#include "common/failures.h"
#include "common/json.h"
#include "common/logging/logging.h"
#include "common/utf8.h"
#include "directoryconnector/connector/client_hosts.h"
#include "directoryconnector/connector/depots.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/filter.h"
#include "directoryconnector/vesk/executor.h"
#include "common/text.h"

namespace vdc::connector {

namespace {

// A failure as it appears inside a message: kind and message.
std::string failureText(const Failure& e) { return std::string(e.kind()) + "(" + e.what() + ")"; }

bool isDebug() { return logger().isEnabledFor(logging::DEBUG); }

}  // namespace

// Designators must follow the order of the members and are evaluated left to right, so reordering
// the members of ConversionOptions would reorder the warnings too.
ConversionOptions ConversionOptions::from(const settings::BehaviourSettings& behaviour) {
  // Taken in this order, as their warnings come.
  return {.identifyingAttribute = behaviour.identifyingAttribute.get(),
          .skipAddingClients = behaviour.skipAddingClients.get(),
          .updateExistingClients = behaviour.updateExistingClients.get(),
          .preferLocationFromDirectory = behaviour.preferLocationFromDirectory.get(),
          .groupDescription = behaviour.groupDescription.get(),
          .sendOnlyChanges = behaviour.sendOnlyChanges.get()};
}

Value getDNFromElement(const ldap::Element& element, const std::string& identifyingAttribute,
                       const ldap::SecretAttributes& secrets) {
  try {
    std::optional<Value> dn = element.member(identifyingAttribute);
    if (!dn) throw KeyFailure(quoteText(identifyingAttribute));
    return std::move(*dn);
  } catch (const KeyFailure& e) {
    if (isDebug())
      logger().debug("Failed to get identifying name from {:r} (via attribute {:r}): {}", ldap::MaskedElement{element, secrets},
                     quoted(identifyingAttribute), failureText(e));
    logger().critical("Unable to get the identifying name for the current element!");
    throw;
  }
}

// Keeps the order of the name's components: "CN=pc1,OU=Lab,OU=Paris,DC=example" gives ["lab",
// "paris"]. A name without units gives an empty list.
Value getGrouplist(const std::string& dn) {
  Value groups = Value::newList();
  for (const ldap::Rdn& rdn : ldap::dnComponents(dn)) {
    if (text::lower(rdn.text).rfind("ou=", 0) != 0) continue;
    groups.mutableList().emplace_back(grouphandling::replaceUmlauts(text::strip(text::lower(rdn.value))));
  }
  logger().debug("Groups {:r} extracted from {}", groups, Value(dn));
  return groups;
}

// Looks each name up once, in the form getGrouplist gave it: lower-case, stripped, umlauts
// replaced. A replacement is not looked up again: with a mapped to b and b mapped to c, a becomes
// b.
Value replaceGroups(Value groups, const GroupNames& replacementMap) {
  for (Value& name : groups.mutableList()) {
    const auto replacement = replacementMap.find(name.asString());
    if (replacement == replacementMap.end()) continue;
    Value old = name;
    name = Value(text::strip(text::lower(replacement->second)));
    logger().debug("Replaced group {:r} with {}", old, quoted(replacement->second));
  }
  return groups;
}

Value getGroupsFromDN(const ldap::Element& element, const std::string& dn, const GroupNames& replacementMap) {
  Value groups = getGrouplist(dn);
  // Units in the category stand innermost. Each name is parsed on its own: a
  // category that is no name must not spoil the parse of the entry's name.
  if (const std::optional<Value> category = ldap::findAttributeInElement(element, "objectCategory")) {
    Value all = getGrouplist(category->plainText());
    for (Value& group : groups.mutableList()) all.mutableList().push_back(std::move(group));
    groups = std::move(all);
  }
  return replaceGroups(std::move(groups), replacementMap);
}

// "pc1.example.org" has two dots and passes; "pc1" and "pc1.local" count as short names, to which
// getFQDN adds the domain.
bool isFqdn(std::string_view name) {
  std::size_t dots = 0;
  for (char c : name) dots += (c == '.');
  return dots >= 2;
}

std::string getFQDN(const ldap::Element& element, const std::string& attribute, const std::string& dn) {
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

std::optional<std::string> clientIdOf(const ldap::Element& element, const std::string& attribute,
                                      const std::string& dn) {
  const std::optional<Value> name = ldap::findAttributeInElement(element, attribute);
  if (!name) return std::nullopt;
  std::string fqdn = name->plainText();
  if (!isFqdn(fqdn)) fqdn += "." + getDomain(dn);
  return text::lower(fqdn);
}

namespace {

// The failure of a client id that an earlier entry of the run gave already.
KeyFailure duplicateClientId(const std::string& clientId, const std::string& dn, const ldap::Element& element,
                             const std::string& attribute) {
  // The value as the id has it: directories match host names and cn without case.
  const std::optional<Value> name = ldap::findAttributeInElement(element, attribute);
  const std::string value = name ? name->plainText() : clientId;
  const std::string filter = ldap::equalityFilter(attribute, isFqdn(value) ? clientId : text::lower(value));
  // The run holds no DN of the entries before, so it says how to find the first.
  return KeyFailure(fmt::format(
      "{} is the client id of two directory entries: {} and one read before it in this run (the id is lower-cased, "
      "so names that differ only in case give the same id). Search the directory for {} to find both, then remove "
      "or disable the stale one, or leave it out with directory.exclude.",
      quoteText(clientId), quoteText(dn), filter));
}

void logMissingAttribute(const ldap::Element& element, const std::string& attribute, const ldap::SecretAttributes& secrets) {
  try {
    getAttributeFromElement(element, attribute);
  } catch (const KeyFailure& e) {
    logger().debug("No {:r} in {:r}? Received {}", quoted(attribute), ldap::MaskedElement{element, secrets}, failureText(e));
  } catch (const IndexFailure& e) {
    logger().debug("No {:r} in {:r} probably not filled. Received {}", quoted(attribute), ldap::MaskedElement{element, secrets},
                   failureText(e));
  }
}

// convertToStringIfNotNone without its messages: null for a missing attribute.
Value attributeText(const ldap::Element& element, const std::string& attribute) {
  if (attribute.empty()) return {};
  const std::optional<Value> value = ldap::findAttributeInElement(element, attribute);
  if (!value) return {};
  if (value->isNull() || value->isString()) return *value;
  return Value(value->plainText());
}

}  // namespace

Value convertToStringIfNotNone(const ldap::Element& element, const std::string& attribute,
                               const ldap::SecretAttributes& secrets) {
  // The failure's own text is only wanted for the debug line.
  if (isDebug() && !attribute.empty() && !ldap::findAttributeInElement(element, attribute))
    logMissingAttribute(element, attribute, secrets);
  return attributeText(element, attribute);
}

namespace {

// The creation of a client, with `attr` reading the attribute values in the
// order their messages come.
template <typename AttributeReader>
vesk::Action creationAction(const std::string& clientId, const ClientMapping& mapping, AttributeReader&& attr) {
  return vesk::clientCreation(clientId, {.description = attr(mapping.description),
                                         .notes = attr(mapping.notes),
                                         .hardwareAddress = attr(mapping.hardwareAddress),
                                         .ipAddress = attr(mapping.ipAddress),
                                         .inventoryNumber = attr(mapping.inventoryNumber),
                                         .oneTimePassword = attr(mapping.oneTimePassword)});
}

// At most the first `limit` bytes of a text (whole characters), marked when cut.
std::string shortened(const std::string& text, std::size_t limit = 120) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && utf8::isContinuation(text[end])) --end;
  return text.substr(0, end) + "...";
}

// The mapped attribute whose value takes the most room in a request.
std::string largestAttribute(const std::string& clientId, const ldap::Element& element, const ClientMapping& mapping) {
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
bool skipsOversizedClient(vesk::Session& session, const std::string& clientId, const ldap::Element& element,
                          const ClientMapping& mapping, long* refused) {
  const vesk::Action probe =
      creationAction(clientId, mapping, [&](const std::string& a) { return attributeText(element, a); });
  const std::optional<vesk::RequestLimit> limit = session.requestLimit();
  if (!limit) return false;
  const std::optional<std::string> refusal = vesk::oversizedRefusal(vesk::toWireJson(probe), *limit);
  if (!refusal) return false;
  logger().error("Client {:r} is skipped: the value of its attribute {:r} makes the request to the vesk server too "
                 "long ({}).",
                 quoted(shortened(clientId)), quoted(largestAttribute(clientId, element, mapping)), *refusal);
  if (refused) ++*refused;
  return true;
}

}  // namespace

vesk::Action getClientCreationAction(const std::string& clientId, const ldap::Element& element,
                                     const ClientMapping& mapping) {
  const ldap::SecretAttributes secrets = mapping.secrets();
  return creationAction(clientId, mapping, [&](const std::string& attribute) {
    return convertToStringIfNotNone(element, attribute, secrets);
  });
}

// Two falsy values, such as null and an empty text, count as equal, so an attribute missing in the
// directory does not update an empty server field.
bool areValuesDifferent(const Value& a, const Value& b) {
  return (a.truthy() || b.truthy()) && !(a == b);
}

vesk::Action getClientUpdateAction(vesk::Session& session, const std::string& clientId, const ldap::Element& element,
                                   const ClientMapping& mapping) {
  return clientUpdateAction(vesk::getHostFromVesk(session, clientId), clientId, element, mapping);
}

bool differsFromElement(const vesk::HostRecord& host, const ldap::Element& element, const ClientMapping& mapping) {
  for (std::string_view field : mapping.comparedFields()) {
    const Value directoryValue = attributeText(element, mapping.field(field));
    if (areValuesDifferent(host.field(field), directoryValue)) return true;
  }
  return false;
}

vesk::Action clientUpdateAction(vesk::HostRecord host, const std::string& clientId, const ldap::Element& element,
                                const ClientMapping& mapping) {
  bool needsUpdate = false;
  // The server's values of the changed fields, for the change log.
  Value previous = Value::newMap();
  const ldap::SecretAttributes secrets = mapping.secrets();
  for (std::string_view field : mapping.comparedFields()) {
    const std::string& attribute = mapping.field(field);
    const Value serverValue = host.field(field);
    const Value directoryValue = convertToStringIfNotNone(element, attribute, secrets);
    if (field == "oneTimePassword")
      logger().debug("Comparing {:r} (vesk) and {:r} (directory)", ldap::maskedSecret(serverValue),
                     ldap::maskedSecret(directoryValue));
    else
      logger().debug("Comparing {:r} (vesk) and {:r} (directory)", serverValue, directoryValue);
    if (areValuesDifferent(serverValue, directoryValue)) {
      logger().debug("Difference detected. Updating {} of our vesk host.", field);
      previous.mutableMap().set(field, serverValue);
      host = host.withField(field, directoryValue);
      needsUpdate = true;
    }
  }
  if (!needsUpdate) return {};
  logger().info("Updating attributes of host {:r}", quoted(clientId));
  return vesk::hostUpdate(std::move(host)).withNote(vesk::ChangeNote::updating(std::move(previous)));
}

Generator<vesk::Action> convertComputers(Generator<ldap::Element> elements, vesk::IdSet& hostsInVesk,
                                         grouphandling::BaseGroupHandler& groupHandler, vesk::Session& session,
                                         settings::MappingSettings mapping, ConversionOptions options,
                                         long* refusedClients) {
  const ClientMapping& clientMapping = mapping.client.get();
  const ldap::SecretAttributes secrets = clientMapping.secrets();
  const GroupNames& replacementMap = mapping.groupNames.get();
  const bool assignDepots = mapping.depot.has_value();
  const std::vector<vesk::HostRecord> depots = assignDepots ? vesk::getDepots(session) : std::vector<vesk::HostRecord>();
  // The ids treated as existing: the caller's hosts and the clients whose
  // creation was emitted. The copy shares the caller's storage.
  vesk::IdSet knownIds = hostsInVesk;
  // Server hosts whose id an entry out of scope gave: an entry in scope with
  // the same id (the account that replaced an excluded stale one) still
  // handles the client.
  vesk::IdSet excludedHosts;

  const bool descriptionFromDn = options.groupDescription == settings::GroupDescription::Dn;
  ClientHosts clientHosts(session, clientMapping);
  DepotStates depotStates(session);

  ldap::ReferenceLog references;
  for (ldap::Element& element : elements) {
    if (element.isReference) {
      references.skip(element);
      continue;
    }
    if (isDebug()) logger().debug("Next element: {:r}", ldap::MaskedElement{element, secrets});

    const std::string dn = getDNFromElement(element, options.identifyingAttribute, secrets).asString();
    if (options.exclusions && options.exclusions->takesOut(dn)) {
      // Out of scope is not absent: its client, if any, stays as it is.
      if (ldap::findAttributeInElement(element, clientMapping.id)) {
        const std::string clientId = getFQDN(element, clientMapping.id, dn);
        if (hostsInVesk.erase(clientId) != 0) excludedHosts.insert(clientId);
      }
      logger().debug("{} is left out by directory.exclude", quoted(dn));
      continue;
    }
    Value parentGroups = getGroupsFromDN(element, dn, replacementMap);
    logger().debug("clientAttributes: {}", clientMapping.id);
    logger().debug("clientAttributes.id: {}", clientMapping.id);
    const std::string clientId = getFQDN(element, clientMapping.id, dn);

    Value description;
    if (descriptionFromDn) description = Value(ldap::dnFrom(ldap::dnComponents(dn), 1));
    // The group handler reads each unit's description by its name.
    if (options.groupDescription == settings::GroupDescription::Directory) description = Value(dn);

    if (knownIds.contains(clientId)) {
      // Strict: an id given twice in one run is no longer in the caller's set.
      if (hostsInVesk.erase(clientId) == 0 && excludedHosts.erase(clientId) == 0)
        throw duplicateClientId(clientId, dn, element, clientMapping.id);
      logger().info("Host {:r} exists in vesk", quoted(clientId));
      if (options.updateExistingClients) {
        if (skipsOversizedClient(session, clientId, element, clientMapping, refusedClients)) continue;
        // Sending only changes, a client whose fields all stay is not said to be updated.
        if (options.sendOnlyChanges && clientHosts.upToDate(clientId, element))
          logger().debug("Client {:r} is up to date", quoted(clientId));
        else
          logger().info("Updating existing host {:r}", quoted(clientId));
        if (options.preferLocationFromDirectory && groupHandler.relocatesExistingClients()) {
          logger().debug("Removing existing group assignments of {:r}", quoted(clientId));
          for (vesk::Action& action : groupHandler.relocateClient(clientId, parentGroups, description))
            co_yield action;
        } else {
          for (vesk::Action& action : groupHandler.processGroups(clientId, parentGroups, description))
            co_yield action;
        }
        // Not a conditional expression inside co_yield: g++ 12 miscompiles one
        // whose arms make temporaries.
        vesk::Action update = options.sendOnlyChanges ? clientHosts.updateAction(clientId, element)
                                               : getClientUpdateAction(session, clientId, element, clientMapping);
        co_yield update;
        if (assignDepots) {
          vesk::Action depot = depotAssignment(depots, *mapping.depot, clientId, clientMapping, element);
          // Sending only changes, the depot the server holds already is not set again.
          if (options.sendOnlyChanges && !depot.isNull() && depotStates.holds(depot))
            logger().debug("The depot of {:r} is up to date", quoted(clientId));
          else
            co_yield depot;
        }
      } else if (isDebug()) {
        logger().debug("Skipped existing host {:r}", ldap::MaskedElement{element, secrets});
      }
    } else if (options.skipAddingClients) {
      logger().info("Skipping creation of new clients...");
    } else {
      logger().info("Host {:r} does not exist in vesk.", quoted(clientId));
      if (skipsOversizedClient(session, clientId, element, clientMapping, refusedClients)) continue;
      co_yield getClientCreationAction(clientId, element, clientMapping);
      knownIds.insert(clientId);
      for (vesk::Action& action : groupHandler.processGroups(clientId, parentGroups, description)) co_yield action;
      if (assignDepots) co_yield depotAssignment(depots, *mapping.depot, clientId, clientMapping, element);
    }
  }
}

}  // namespace vdc::connector
