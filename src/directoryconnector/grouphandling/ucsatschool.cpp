#include "directoryconnector/grouphandling/ucsatschool.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/grouphandling/cleanup.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/grouphandling/naming.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/switches.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

namespace {

// These names are handed to the searches, so an attribute that the school or room processing
// starts to read has to be added here too.
const std::set<std::string> kSchoolAttributes = {"ou", "displayName"};
const std::set<std::string> kRoomAttributes = {"cn", "uniqueMember", "description"};

// How an entry is named in failure messages: its DN, else the whole element.
std::string entryName(const ldap::Element& element) {
  const std::optional<Value> dn = element.member("dn");
  return dn && dn->isString() ? quoteText(dn->asString()) : element.flattened().quotedText();
}

// A value the processing cannot do without, by the first-item rule; the
// failure names the entry that lacks it.
Value requiredValue(const ldap::Element& element, std::string_view attribute, std::string_view what) {
  try {
    return ldap::getAttributeFromElement(element, attribute);
  } catch (const KeyFailure&) {
    throw KeyFailure(fmt::format("{} {} has no {}", what, entryName(element), quoteText(attribute)));
  } catch (const IndexFailure&) {
    throw IndexFailure(fmt::format("{} {} has an empty {}", what, entryName(element), quoteText(attribute)));
  }
}

// A description: null when the attribute is absent or empty.
Value optionalText(const ldap::Element& element, std::string_view attribute) {
  try {
    Value value = ldap::getAttributeFromElement(element, attribute);
    return value.truthy() ? value : Value();
  } catch (const KeyFailure&) {
  } catch (const IndexFailure&) {
  }
  return {};
}

// The member names of a room group; a single text counts as a one-item list.
std::vector<Value> memberNames(const ldap::Element& room) {
  const std::optional<Value> members = room.member("uniqueMember");
  if (!members || members->isNull()) return {};
  if (members->isList()) return members->asList();
  return {*members};
}

// The elements below a base; a base that does not exist gives none.
// A reference points to another server; like the computer search, the school
// processing does not follow it.
Generator<ldap::Element> elementsBelow(ldap::Directory& directory, std::string base, std::string query,
                               std::set<std::string> attributes, std::int64_t pageSize,
                               ldap::ReferenceLog& references) {
  auto results = ldap::searchEntries(directory, base, query, attributes, pageSize);
  std::optional<ldap::SearchEntry> next;
  try {
    next = results.next();
  } catch (const ldap::DirectoryFailure& e) {
    if (e.code() != ldap::NO_SUCH_OBJECT) throw;
    logger().warning("Nothing found at {:r}: {}", quoted(base), e.what());
    co_return;
  }
  while (next) {
    // School and room entries carry no client secrets.
    ldap::Element element = ldap::Element::of(*next, pageSize != 0, {});
    if (element.isReference) {
      references.skip(element);
    } else {
      co_yield element;
    }
    next = results.next();
  }
}

// The actions with the view they read, which lives as long as they do.
Generator<vesk::Action> notInDirectoryActions(std::shared_ptr<GroupView> view, vesk::IdSet clients) {
  for (vesk::Action& action : grouphandling::notInDirectoryActions(*view, std::move(clients))) co_yield action;
}

}  // namespace

UCSatSchoolGroupHandler::UCSatSchoolGroupHandler(std::string rootGroup_, vesk::Session& session,
                                                 ldap::Directory& directory, ldap::DirectorySearch search,
                                                 settings::SchoolPlacement placement,
                                                 const ldap::Exclusions* exclusions)
    : BaseGroupHandler(std::move(rootGroup_), session),
      directory_(directory),
      search_(std::move(search)),
      placement_(std::move(placement)),
      exclusions_(exclusions),
      schoolsAtTopLevel_(true) {
  logger().debug("override_root_dir in config: {}", placement_.written);
  logger().debug("override_root_dir: {}", placement_.effective);
  schoolsAtTopLevel_ = placement_.topLevel.get();
}

// Parent groups and description are ignored, since a client's place comes from the room entries.
// The id has to be in the set before postClientProcessing runs, because assignMembers skips
// members it does not find there. The empty entry stands for "no action yet".
Generator<vesk::Action> UCSatSchoolGroupHandler::processGroups(std::string clientId, Value, Value) {
  logger().debug("Saving {:r} for later group processing...", quoted(clientId));
  clientsForProcessing_.insert(clientId);
  co_yield vesk::Action();
}

Generator<vesk::Action> UCSatSchoolGroupHandler::postClientProcessing() {
  for (vesk::Action& action : processUCSAtSchoolGroups()) co_yield action;
}

AbsentClientCleanup UCSatSchoolGroupHandler::absentClientCleanup(const AbsentClients& clients) {
  // Unless both settings are on, the result has no phases, and the ignore lists are not read.
  if (!clients.groupNotInDirectory || !clients.overrideRootDir) return {};
  // A copy of the set shares its ids.
  vesk::IdSet gathered = clients.serverClients;
  std::shared_ptr<GroupView> view = groupView();
  // Narrows the local copy in place, so the reach and the phase below both see the reduced set and
  // not all clients of the server.
  narrowToAbsentClients(*view, gathered, clients.unmatchedHosts, clients.clientsToIgnore.get());
  AbsentClientCleanup cleanup{.reach = notInDirectoryReach(*this, gathered), .phases = {}};
  if (!gathered.empty()) {
    // The phase runs after this method has returned, so it captures the view and the ids by value.
    cleanup.phases.push_back(
        {"not_in_directory group", [view, gathered] { return notInDirectoryActions(view, gathered); }});
  }
  return cleanup;
}

Generator<vesk::Action> UCSatSchoolGroupHandler::processUCSAtSchoolGroups() {
  logger().debug("Starting to process schools...");
  // Every base in the order of the computer search; the computer search has
  // noted the bases that lie within earlier ones already.
  for (const ldap::BaseSearch& search : ldap::baseSearches(search_.computerBases(), false)) {
    for (ldap::Element& school : elementsBelow(directory_, search.base, "(objectClass=ucsschoolOrganizationalUnit)",
                                               kSchoolAttributes, search_.pageSize, references_)) {
      // A school below two overlapping bases is handled once, at the first.
      if (search.foundBefore(school, "dn")) continue;
      if (isExcluded(school, "school")) continue;
      for (vesk::Action& action : processSchool(std::move(school))) co_yield action;
    }
  }
  logger().debug("Done processing schools.");
}

Generator<vesk::Action> UCSatSchoolGroupHandler::processSchool(ldap::Element school) {
  const Value schoolId = requiredValue(school, "ou", "The school");
  const Value description = optionalText(school, "displayName");
  if (!groupExistsInVesk(schoolId.plainText(), groupsInVesk_)) {
    logger().info("Creating group for school {:r}", schoolId);
    const Value parent = schoolsAtTopLevel_ ? Value() : Value(rootGroup);
    logger().debug("rootGroup: {}", parent);
    vesk::Action action = createHostGroupCommand(schoolId, parent, description, {}, true);
    groupsInVesk_.add(getGroupDefinition(action));
    co_yield action;
  }
  for (vesk::Action& action : processGroupsOfSchool(std::move(school))) co_yield action;
}

bool UCSatSchoolGroupHandler::isExcluded(const ldap::Element& entry, std::string_view what) const {
  if (!exclusions_ || exclusions_->empty()) return false;
  const std::optional<Value> dn = entry.member("dn");
  if (!dn || !dn->isString() || !exclusions_->covers(dn->asString())) return false;
  logger().info("The {} {} is left out by directory.exclude; its group and assignments are not touched.", what,
                quoteText(dn->asString()));
  return true;
}

Generator<vesk::Action> UCSatSchoolGroupHandler::processGroupsOfSchool(ldap::Element school) {
  const Value dn = requiredValue(school, "dn", "The school");
  logger().debug("Searching for groups of {:r}", dn);
  const std::string base = "cn=raeume,cn=groups," + dn.plainText();
  const Value parentId = requiredValue(school, "ou", "The school");

  for (ldap::Element& room : elementsBelow(directory_, base, "(objectClass=univentionGroup)", kRoomAttributes,
                                   search_.pageSize, references_)) {
    logger().debug("Found group mapping {:r}", room);
    if (isExcluded(room, "room group")) continue;
    const Value cn = requiredValue(room, "cn", "The room group");
    const std::string wantedId = replaceUmlauts(text::lower(cn.plainText()));
    logger().debug("Created groupId: {:r}", quoted(wantedId));
    auto [roomId, creation] = roomGroup(wantedId, parentId.plainText(), optionalText(room, "description"));
    if (!creation.isNull()) co_yield creation;

    std::set<std::string> members;
    for (vesk::Action& action : assignMembers(roomId, memberNames(room), members)) co_yield action;
    for (vesk::Action& action : removeStaleAssignments(roomId, members)) co_yield action;
  }
}

// Returns the id the room really uses and the action that creates it, which is empty when a
// fitting group exists. Callers must go on with the returned id, as it can differ from the wanted
// one.
std::pair<std::string, vesk::Action> UCSatSchoolGroupHandler::roomGroup(const std::string& wantedId,
                                                                        const std::string& parentId,
                                                                        const Value& description) {
  std::string id = wantedId;
  Value groupDescription = description;
  if (groupExistsInVesk(id, groupsInVesk_)) {
    if (hasGroupRightParent(id, parentId, groupsInVesk_)) return {id, vesk::Action()};
    // Taken elsewhere in the tree: the first free name, or one of ours.
    while (groupExistsInVesk(id, groupsInVesk_)) {
      if (hasGroupRightParent(id, parentId, groupsInVesk_)) break;
      id += NAME_ADDITION;
    }
    // The loop ends in two ways: a group that still exists here is ours and is reused, otherwise
    // the name is free. A group created under an extended name gets no description.
    if (groupExistsInVesk(id, groupsInVesk_)) return {id, vesk::Action()};
    groupDescription = Value();
  }
  logger().info("Creating missing group {:r}", quoted(id));
  vesk::Action action = createHostGroupCommand(Value(id), Value(parentId), groupDescription);
  groupsInVesk_.add(getGroupDefinition(action));
  return {id, action};
}

Generator<vesk::Action> UCSatSchoolGroupHandler::assignMembers(std::string roomId, std::vector<Value> names,
                                                        std::set<std::string>& members) {
  const Value room(roomId);
  for (const Value& name : names) {
    logger().debug("Member of {:r}: {:r}", room, name);
    const std::string memberName = name.plainText();
    std::string cn;
    try {
      cn = getCN(memberName);
    } catch (const ValueFailure& e) {
      throw ValueFailure(fmt::format("{} (a member of the room group {})", e.what(), room.quotedText()));
    }
    const std::string clientId = text::lower(cn + "." + ldap::getDomain(memberName));
    logger().debug("Client id is {:r}", quoted(clientId));
    members.insert(clientId);
    if (!clientsForProcessing_.count(clientId)) {
      logger().info("Ignoring unknown member {:r}", quoted(clientId));
      continue;
    }
    if (isAssigned(clientId, roomId)) continue;
    vesk::Action action = createHostGroupAssignment(roomId, clientId);
    const vesk::Assignment record = action.assignment();
    co_yield action;
    clientGroupMapping_.append(record);
  }
}

bool UCSatSchoolGroupHandler::isAssigned(const std::string& clientId, const std::string& groupId) const {
  // The cache takes the group first and the client second, the reverse of this method's
  // parameters.
  return clientGroupMapping_.holds(Value(groupId), Value(clientId));
}

Generator<vesk::Action> UCSatSchoolGroupHandler::removeStaleAssignments(std::string roomId, std::set<std::string> members) {
  const Value room(roomId);
  std::vector<vesk::Assignment> stale;
  for (const vesk::Assignment& record : clientGroupMapping_.ofGroup(room)) {
    const Value& client = record.objectId;
    if (!client.isString() || !members.count(client.asString())) stale.push_back(record);
  }
  for (const vesk::Assignment& record : stale) {
    logger().debug("Removing old assignment of {:r} to {:r}", record.objectId, record.groupId);
    co_yield vesk::assignmentDeletion(record).withNote(vesk::ChangeNote::because("no longer a member of the room group"));
    clientGroupMapping_.removeFirstEqual(record);
  }
}

// Gives the value of the first component whatever its attribute is called: "cn=pc01,dc=example"
// gives "pc01". A name with a single component, such as "cn=pc01", is refused, and the size check
// also keeps front() from being called on an empty list.
std::string UCSatSchoolGroupHandler::getCN(const std::string& dn) {
  const std::vector<ldap::Rdn> components = ldap::dnComponents(dn);
  if (components.size() < 2)
    throw ValueFailure(fmt::format("Not a distinguished name, it has no comma: {}", quoteText(dn)));
  if (components.front().text.find('=') == std::string::npos)
    throw ValueFailure(fmt::format("No '=' in the first component of {}", quoteText(dn)));
  return components.front().value;
}

}  // namespace vdc::grouphandling
