#include "directoryconnector/grouphandling/handler.h"

#include <algorithm>
#include <set>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/grouphandling/cleanup.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/search.h"
#include "common/text.h"

namespace vdc::grouphandling {

namespace {

// Page size of the search for a unit's description, which reads the units below it too.
constexpr std::int64_t kDescriptionPageSize = 700;

}  // namespace

BaseGroupHandler::BaseGroupHandler(std::string rootGroup_, vesk::Session& session)
    : rootGroup(std::move(rootGroup_)), session_(session) {
  clientGroupMapping_.read(session_);
  groupsInVesk_.replace(readGroups());
}

void BaseGroupHandler::sendOnlyChanges(bool actionsAreSent) {
  sendOnlyChanges_ = true;
  actionsAreSent_ = actionsAreSent;
}

BaseGroupHandler::RootWalk BaseGroupHandler::walkToRoot(const Value& groupId) const {
  // The server's groups should form a tree; a cycle in its parent links ends
  // the walk and counts as not below the root.
  RootWalk walk;
  std::set<std::string> visited;
  Value current = groupId;
  for (;;) {
    if (current.isNull()) break;
    if (current == Value(rootGroup)) {
      walk.belowRoot = true;
      break;
    }
    // Keyed by the quoted form, so that ids of any kind are remembered.
    if (!visited.insert(current.quotedText()).second) {
      walk.cycle = true;
      walk.cycleAt = current;
      break;
    }
    const vesk::GroupRecord* definition = groupsInVesk_.find(current);
    if (!definition) break;
    current = definition->parentGroupId;
    walk.parents.push_back(current);
  }
  return walk;
}

bool BaseGroupHandler::isFromRootDir(const Value& groupId) const {
  const RootWalk walk = walkToRoot(groupId);
  if (walk.cycle) {
    logger().warning("Group {:r} is its own ancestor on the server; not treated as below {:r}", walk.cycleAt,
                     quoted(rootGroup));
  }
  // Innermost last, as a recursive walk would report them.
  for (auto it = walk.parents.rbegin(); it != walk.parents.rend(); ++it)
    logger().debug("isFromRootDir parentGroupId {:r}: {}", *it, Value(walk.belowRoot));
  return walk.belowRoot;
}

std::size_t BaseGroupHandler::assignmentsRemovedFor(const std::string& clientId) const {
  if (listedClients_.contains(clientId)) return 0;
  std::size_t removed = 0;
  for (const vesk::Assignment& record : clientGroupMapping_.ofClient(Value(clientId))) {
    if (!walkToRoot(record.groupId).belowRoot || isProtectedGroup(record.groupId)) continue;
    ++removed;
    if (!sendOnlyChanges_) break;
  }
  return removed;
}

std::vector<vesk::Assignment> BaseGroupHandler::hostGroupAssignmentsOf(const std::string& clientId) const {
  std::vector<vesk::Assignment> records = clientGroupMapping_.ofClient(Value(clientId));
  std::erase_if(records, [](const vesk::Assignment& record) { return !record.isHostGroup(); });
  return records;
}

std::optional<vesk::Assignment> BaseGroupHandler::firstAssignmentBelowRoot(const std::string& clientId) const {
  const Value client(clientId);
  if (listedClients_.contains(clientId)) return {};
  return clientGroupMapping_.firstOfClient(clientId, [&](const Value& groupId) {
    logger().debug("Found group {1:r} for client {0:r}", client, groupId);
    return isFromRootDir(groupId) && !isProtectedGroup(groupId);
  });
}

void BaseGroupHandler::ignore(const settings::IgnoreLists& lists) {
  listedClients_ = {};
  for (const std::string& client : lists.clients) listedClients_.insert(client);
  ignoredGroups_ = {};
  for (const std::string& group : lists.groups) ignoredGroups_.insert(group);
  ignoredClients_.reset();
}

const vesk::IdSet& BaseGroupHandler::ignoredClients(GroupView& view) {
  if (!ignoredClients_) {
    vesk::IdSet clients = listedClients_;
    if (!ignoredGroups_.empty())
      for (const std::string_view client : getClientsInGroup(view, ignoredGroups_)) clients.insert(client);
    ignoredClients_ = std::move(clients);
  }
  return *ignoredClients_;
}

bool BaseGroupHandler::isProtectedGroup(const Value& groupId) const {
  if (ignoredGroups_.empty() || !groupId.isString()) return false;
  if (ignoredGroups_.contains(groupId.asString())) return true;
  for (const Value& parent : walkToRoot(groupId).parents)
    if (parent.isString() && ignoredGroups_.contains(parent.asString())) return true;
  return false;
}

vesk::IdSet BaseGroupHandler::sparedGroups(GroupView& view) const {
  vesk::IdSet spared;
  for (const std::string_view group : ignoredGroups_) {
    spared.insert(group);
    for (const std::string_view below : getGroupsInGroup(view, std::string(group))) spared.insert(below);
    for (const Value& above : walkToRoot(Value(std::string(group))).parents)
      if (above.isString()) spared.insert(above.asString());
  }
  return spared;
}

vesk::Action BaseGroupHandler::removal(const vesk::Assignment& record) {
  if (tracksEmitted()) clientGroupMapping_.remove(record.groupId, record.objectId);
  return vesk::assignmentDeletion(record);
}

vesk::Action BaseGroupHandler::deleteGroupAssignments(const std::string& clientId) {
  const std::optional<vesk::Assignment> record = firstAssignmentBelowRoot(clientId);
  if (record) return removal(*record);
  // Sending only changes, or sending nothing, the cache holds what the run
  // emitted: nothing to read.
  if (!tracksEmitted()) clientGroupMapping_.read(session_);
  return {};
}

Generator<vesk::Action> BaseGroupHandler::relocateClient(std::string clientId, Value parentGroups, Value description) {
  // An ignored client keeps its old place; so does an assignment to an ignored group.
  co_yield deleteGroupAssignments(clientId);
  for (vesk::Action& action : processGroups(std::move(clientId), std::move(parentGroups), std::move(description)))
    co_yield action;
}

std::shared_ptr<GroupView> BaseGroupHandler::groupView() {
  if (tracksEmitted()) return std::make_shared<CachedGroupView>(groupsInVesk_, clientGroupMapping_, sendOnlyChanges_);
  return std::make_shared<ServerGroupView>(session_, &groupsInVesk_);
}

DNbasedGroupHandler::DNbasedGroupHandler(std::string rootGroup_, vesk::Session& session,
                                         ldap::Directory* directory, settings::GroupDescription descriptionKind)
    : BaseGroupHandler(std::move(rootGroup_), session), directory_(directory), descriptionKind_(descriptionKind) {}

Generator<vesk::Action> DNbasedGroupHandler::processGroups(std::string clientId, Value parentGroups,
                                                    Value description) {
  return groupActions(std::move(clientId), std::move(parentGroups), std::move(description), false);
}

Generator<vesk::Action> DNbasedGroupHandler::relocateClient(std::string clientId, Value parentGroups,
                                                            Value description) {
  if (!sendOnlyChanges_) return BaseGroupHandler::relocateClient(clientId, parentGroups, description);
  return groupActions(std::move(clientId), std::move(parentGroups), std::move(description), true);
}

Generator<vesk::Action> DNbasedGroupHandler::groupActions(std::string clientId, Value parentGroups,
                                                          Value description, bool relocate) {
  // The assignments that give way, found before the client's groups change.
  const std::vector<vesk::Assignment> stale =
      relocate ? assignmentsBelowRoot(clientId) : std::vector<vesk::Assignment>();
  bool oldDealtWith = stale.empty();
  logger().info("Processing groups of {:r}", quoted(clientId));
  if (descriptionKind_ == settings::GroupDescription::Directory)
    description = descriptionsFromDirectory(parentGroups, description);

  bool emitted = false;
  bool createdGroup = false;
  for (vesk::Action& action :
       processGroupsOfHost(clientId, parentGroups, rootGroup, groupsInVesk_, description, descriptionKind_,
                           sendOnlyChanges_)) {
    const bool assignment = action.method() == vesk::Method::ObjectToGroupCreateObjects;
    if (assignment && !oldDealtWith) {
      oldDealtWith = true;
      const vesk::Assignment& record = action.assignment();
      bool stays = false;
      for (const vesk::Assignment& old : stale) {
        if (old.groupId == record.groupId) {
          stays = true;
          continue;
        }
        co_yield removal(old);
      }
      if (stays) {
        logger().debug("{:r} stays in group {:r}", record.objectId, record.groupId);
        continue;
      }
    }
    if (sendOnlyChanges_ && isKnownAssignment(action)) continue;
    emitted = true;
    createdGroup = createdGroup || action.method() == vesk::Method::GroupInsertObject;
    const std::optional<vesk::Assignment> record =
        assignment ? std::optional<vesk::Assignment>(action.assignment()) : std::nullopt;
    // Sent again although the server has it: no change for the change log.
    const bool held = record && holdsAssignment(record->groupId, record->objectId);
    if (held) action.withNote(vesk::ChangeNote::restating());
    co_yield action;
    // Kept up to date with what was emitted, for the clean-up.
    if (tracksEmitted() && record && !held) clientGroupMapping_.append(*record);
  }
  // A client without groups only loses its old places.
  if (!oldDealtWith)
    for (const vesk::Assignment& old : stale) co_yield removal(old);
  // The actions have been sent by now (when writing), so the fresh list holds
  // the groups just created; in a dry run it does not, and the next client of
  // the same units reports their creation again. Sending only changes, the
  // list is read again only when it can have changed; otherwise the created
  // groups stay in the cache, and a dry run reports each creation once.
  // Sending nothing, the server has none of them: the cache is the truth.
  const bool reread = actionsAreNotSent_ ? false : sendOnlyChanges_ ? createdGroup && actionsAreSent_ : emitted;
  if (reread) groupsInVesk_.replace(readGroups());
}

std::vector<vesk::Assignment> DNbasedGroupHandler::assignmentsBelowRoot(const std::string& clientId) const {
  // The first with deleteGroupAssignments's messages, then the rest quietly.
  std::vector<vesk::Assignment> records;
  if (!firstAssignmentBelowRoot(clientId)) return records;
  for (vesk::Assignment& record : clientGroupMapping_.ofClient(Value(clientId))) {
    if (walkToRoot(record.groupId).belowRoot && !isProtectedGroup(record.groupId)) records.push_back(std::move(record));
  }
  return records;
}

bool DNbasedGroupHandler::isKnownAssignment(const vesk::Action& action) {
  if (action.method() != vesk::Method::ObjectToGroupCreateObjects) return false;
  const vesk::Assignment& record = action.assignment();
  if (!holdsAssignment(record.groupId, record.objectId)) return false;
  logger().debug("{:r} is in group {:r} already", record.objectId, record.groupId);
  return true;
}

namespace {

/// A description attribute's values joined with no separator; null when empty.
Value joinedDescription(const Value& found) {
  if (!found.truthy()) return {};
  if (!found.isList()) return found.isString() ? found : Value(found.plainText());
  std::string joined;
  for (const Value& item : found.asList()) joined += item.plainText();
  return joined.empty() ? Value() : Value(joined);
}

}  // namespace

Value DNbasedGroupHandler::descriptionsFromDirectory(const Value& parentGroups, const Value& clientDn) {
  const std::vector<ldap::Rdn> components = ldap::dnComponents(clientDn.isString() ? clientDn.asString() : "");
  std::vector<std::string> unitDns;
  for (std::size_t i = 0; i < components.size(); ++i)
    if (text::lower(components[i].text).starts_with("ou=")) unitDns.push_back(ldap::dnFrom(components, i));
  // Units of the category stand before those of the name; they have no
  // entry to read.
  const std::size_t groups = parentGroups.asList().size();
  Value descriptions = Value::newList();
  for (std::size_t position = 0; position < groups; ++position) {
    const std::size_t skipped = groups > unitDns.size() ? groups - unitDns.size() : 0;
    descriptions.mutableList().push_back(position < skipped ? Value() : unitDescription(unitDns[position - skipped]));
  }
  return descriptions;
}

Value DNbasedGroupHandler::unitDescription(const std::string& unitDn) {
  const std::string key = ldap::comparableDn(unitDn);
  if (const auto known = unitDescriptions_.find(key); known != unitDescriptions_.end()) return known->second;
  if (!directory_) throw Failure("No directory connection for reading group descriptions.");
  try {
    for (const ldap::SearchEntry& entry : ldap::searchEntries(*directory_, unitDn, "(objectClass=organizationalUnit)",
                                                              {"description"}, kDescriptionPageSize)) {
      if (entry.isReference) continue;
      const Value* found = ldap::findMember(entry.attributes, "description");
      unitDescriptions_[ldap::comparableDn(entry.dn)] = found ? joinedDescription(*found) : Value();
    }
  } catch (const ldap::DirectoryFailure& e) {
    // A unit deleted since the computer search has no description.
    if (e.code() != ldap::NO_SUCH_OBJECT) throw;
    logger().debug("No unit at {:r} for a group description", quoted(unitDn));
  }
  // Found or not, the unit is not read again in this run.
  return unitDescriptions_[key];
}

Generator<vesk::Action> DNbasedGroupHandler::postClientProcessing() { co_yield vesk::Action(); }

AbsentClientCleanup DNbasedGroupHandler::absentClientCleanup(const AbsentClients& clients) {
  // A copy of the set shares its ids.
  vesk::IdSet absent = clients.serverClients;
  absent.eraseIf([&](std::string_view id) { return !clients.unmatchedHosts.contains(id); });
  // Ignored clients keep their assignments; finding them costs queries only
  // when groups are listed.
  if (!listedClients_.empty() || !ignoredGroups_.empty()) {
    const vesk::IdSet& ignored = ignoredClients(*groupView());
    absent.eraseIf([&](std::string_view id) { return ignored.contains(id); });
  }
  AbsentClientCleanup cleanup{.reach = dnCleanupReach(*this, absent), .phases = {}};
  cleanup.phases.push_back(
      {"clean-up of absent clients", [this, absent] { return processDeletedClients(*this, absent); }});
  return cleanup;
}

}  // namespace vdc::grouphandling
