// The client conversion: directory elements in, client and group actions out.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/settings/settings.h"
#include "directoryconnector/grouphandling/naming.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {
class BaseGroupHandler;
}

namespace vdc::connector {

using settings::ClientMapping;

/// How the conversion treats each computer: the behaviour settings it reads.
struct ConversionOptions {
  /// `identifying_attribute`: the element member that holds the client's DN.
  std::string identifyingAttribute = "dn";
  /// `skip_adding_clients`: create no client the server lacks.
  bool skipAddingClients = false;
  /// `update_existing_clients`: bring existing clients and their groups up to date.
  bool updateExistingClients = false;
  /// `prefer_location_from_directory`: an updated client leaves its old group
  /// below the root group for the place the directory shows (DN strategy).
  bool preferLocationFromDirectory = false;
  /// `group_description`: with Dn, each client's groups are described by its DN.
  settings::GroupDescription groupDescription = settings::GroupDescription::None;
  /// `send_only_changes`: existing clients' hosts, and their depots, read with
  /// one query each for the update.
  bool sendOnlyChanges = false;
  /// directory.exclude: an entry it takes out is out of scope: no client is
  /// made, changed or moved for it, and its client is not absent. Null: none.
  ldap::Exclusions* exclusions = nullptr;

  /// Raises the failure of a malformed `identifying_attribute`.
  static ConversionOptions from(const settings::BehaviourSettings& behaviour);
};

/// The lazy action stream of one synchronisation: for each element the
/// creation or update of its client, its group actions and, with a depot
/// mapping, its depot assignment. A malformed client mapping or group-name
/// map fails at the first pull.
/// Every id that an element produces and that is in `hostsInVesk` is removed
/// from it, in place; the set must outlive the stream.
/// A client whose request would be too long to send (a directory value of
/// megabytes) is skipped with an ERROR naming it and the attribute, and
/// counted in `*refusedClients` when given; the stream goes on.
Generator<vesk::Action> convertComputers(Generator<ldap::Element> elements, vesk::IdSet& hostsInVesk,
                                         grouphandling::BaseGroupHandler& groupHandler, vesk::Session& session,
                                         settings::MappingSettings mapping, ConversionOptions options,
                                         long* refusedClients = nullptr);

/// The element's member under the identifying attribute, unchanged.
/// `secrets`: attributes whose values the log messages of these functions hide;
/// every caller passes them, so that no new caller logs a one-time password.
Value getDNFromElement(const ldap::Element& element, const std::string& identifyingAttribute,
                       const ldap::SecretAttributes& secrets);
/// Replacements of group names, by the name as written in the mapping.
using GroupNames = std::map<std::string, std::string>;

/// The parent group list, innermost first (a new list).
Value getGroupsFromDN(const ldap::Element& element, const std::string& dn, const GroupNames& replacementMap);
/// The organisational units of a name, lower-cased and with umlauts replaced.
Value getGrouplist(const std::string& dn);
/// Replaces names found in the map, in place; returns the same list.
Value replaceGroups(Value groups, const GroupNames& replacementMap);

std::string getFQDN(const ldap::Element& element, const std::string& attribute, const std::string& dn);
/// The client id getFQDN gives, without its messages; none when the element
/// lacks the attribute.
std::optional<std::string> clientIdOf(const ldap::Element& element, const std::string& attribute, const std::string& dn);
bool isFqdn(std::string_view name);

// Shared with the group handlers.
using ldap::getDomain;
using ldap::getAttributeFromElement;
/// The attribute's first value as text, or null when unmapped, missing or empty.
Value convertToStringIfNotNone(const ldap::Element& element, const std::string& attribute,
                               const ldap::SecretAttributes& secrets);

vesk::Action getClientCreationAction(const std::string& clientId, const ldap::Element& element, const ClientMapping& mapping);
/// The host update with the changed attributes, or the empty entry when nothing changed.
vesk::Action getClientUpdateAction(vesk::Session& session, const std::string& clientId, const ldap::Element& element,
                                   const ClientMapping& mapping);
/// The same for a host object already read.
vesk::Action clientUpdateAction(vesk::HostRecord host, const std::string& clientId, const ldap::Element& element,
                                const ClientMapping& mapping);
/// Whether clientUpdateAction would change the host, found without its
/// messages; `host` must hold every compared field.
bool differsFromElement(const vesk::HostRecord& host, const ldap::Element& element, const ClientMapping& mapping);
bool areValuesDifferent(const Value& a, const Value& b);

}  // namespace vdc::connector
