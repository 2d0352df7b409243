#include "directoryconnector/grouphandling/cleanup.h"

#include <algorithm>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/grouphandling/groups.h"

namespace vdc::grouphandling {

// Serves as the group's id in its creation, in the moves and in the comparisons that spot clients
// already gathered, so all of them must use this one constant.
const std::string NOT_IN_DIRECTORY_GROUP = "not_in_directory";

namespace {

// Why the clean-up changes a client, in the change log's words.
const char* const kAbsentReason = "not in the directory";

vesk::ChangeNote absentClient() { return vesk::ChangeNote::because(kAbsentReason); }

// g++ 12 fails on string literals inside co_yield expressions, so the
// coroutines below build their actions through these plain functions.
vesk::Action deletedClientGroupCreation() {
  return createHostGroupCommand(Value(NOT_IN_DIRECTORY_GROUP), Value(),
                                               Value("Clients that are not in the directory."), Value(), true);
}

vesk::Action deletedClientMove(std::string_view client) {
  return createHostGroupAssignment(NOT_IN_DIRECTORY_GROUP, std::string(client));
}

}  // namespace

Generator<vesk::Action> processDeletedClients(BaseGroupHandler& grouphandler, vesk::IdSet clients) {
  for (const std::string_view client : clients) {
    vesk::Action action = grouphandler.deleteGroupAssignments(std::string(client));
    if (!action.isNull()) co_yield action.withNote(absentClient());
    // Sending only changes, the removal leaves the cache, so the next call
    // finds the next one: a client keeps nothing below the root group.
    while (grouphandler.sendsOnlyChanges() && !action.isNull()) {
      action = grouphandler.deleteGroupAssignments(std::string(client));
      if (!action.isNull()) co_yield action.withNote(absentClient());
    }
  }
}

Generator<vesk::Action> createDeletedClientGroup() {
  co_yield deletedClientGroupCreation();
}

Generator<vesk::Action> deleteAllGroupAssignments(GroupView& view, vesk::IdSet clientIds, vesk::IdSet* gathered) {
  for (const std::string_view client : clientIds) {
    for (const std::string& group : view.groupsOfClient(client)) {
      // Kept rather than removed and made again.
      if (view.onlyChanges() && group == NOT_IN_DIRECTORY_GROUP) continue;
      vesk::Action removal = vesk::assignmentRemoval(group, client);
      if (gathered && group == NOT_IN_DIRECTORY_GROUP) {
        // Made again right after: no change.
        removal.withNote(vesk::ChangeNote::restating());
        gathered->insert(client);
      } else {
        removal.withNote(absentClient());
      }
      co_yield removal;
      view.unassigned(group, client);
    }
  }
}

// Does not update the view; notInDirectoryActions does so for the moves it lets through.
Generator<vesk::Action> moveDeletedClients(vesk::IdSet clients) {
  for (const std::string_view client : clients) {
    co_yield deletedClientMove(client);
  }
}

// The server's groups should form a tree. The walks below remember where they
// have been, so that a cycle in the parent links ends them instead of recursing
// without end; for a tree they make the same queries as plain recursion.
namespace {

void collectGroupsBelow(GroupView& view, const std::string& parent, vesk::IdSet& visited, vesk::IdSet& result) {
  for (const vesk::GroupRecord& group : view.groupsBelow(parent)) {
    const Value& id = group.id;
    if (!id.truthy()) continue;
    if (!visited.insert(id.asString())) {
      logger().warning("Group {:r} below {:r} was met before: the server's groups form a cycle; not walked again",
                       id, quoted(parent));
      continue;
    }
    result.insert(id.asString());
    collectGroupsBelow(view, id.asString(), visited, result);
  }
}

// `chain` holds the groups whose walk is under way: meeting one again below
// itself is a cycle.
void collectClients(GroupView& view, const vesk::IdSet& groups, vesk::IdSet& chain, vesk::IdSet& result) {
  for (const std::string_view group : groups) {
    if (chain.contains(group)) {
      logger().warning("Group {:r} lies below itself: the server's groups form a cycle; not walked again",
                       quoted(group));
      continue;
    }
    for (const vesk::Assignment& record : view.assignmentsOf(group))
      if (record.objectId.truthy()) result.insert(record.objectId.asString());
    chain.insert(group);
    collectClients(view, getGroupsInGroup(view, std::string(group)), chain, result);
    chain.erase(group);
  }
}

}  // namespace

vesk::IdSet getGroupsInGroup(GroupView& view, const std::string& parentGroup) {
  // Starting with the parent as visited keeps it out of its own result even when a cycle leads
  // back to it.
  vesk::IdSet visited = {parentGroup};
  vesk::IdSet result;
  collectGroupsBelow(view, parentGroup, visited, result);
  return result;
}

// Includes clients assigned directly to the given groups as well as those in groups at any depth
// below.
vesk::IdSet getClientsInGroup(GroupView& view, const vesk::IdSet& groups) {
  vesk::IdSet result;
  vesk::IdSet chain;
  collectClients(view, groups, chain, result);
  return result;
}

Generator<vesk::Action> deleteGroups(std::vector<std::string> groups, std::string reason) {
  for (const std::string& group : groups) co_yield vesk::groupDeletion(group).withNote(vesk::ChangeNote::because(reason));
}

// Narrows veskClients in place to ids that are also in hostIDs and not ignored. With a, b and c,
// hostIDs holding b and c, and c ignored, b remains. Ignoring a group covers the clients of the
// groups below it too.
void narrowToAbsentClients(GroupView& view, vesk::IdSet& veskClients, const vesk::IdSet& hostIDs,
                           const settings::IgnoreLists& ignore) {
  vesk::IdSet ignoredClients;
  for (const std::string& client : ignore.clients) ignoredClients.insert(client);
  vesk::IdSet ignoredGroups;
  for (const std::string& group : ignore.groups) ignoredGroups.insert(group);
  for (const std::string_view client : getClientsInGroup(view, ignoredGroups)) ignoredClients.insert(client);
  veskClients.eraseIf(
      [&](std::string_view id) { return !hostIDs.contains(id) || ignoredClients.contains(id); });
}

namespace {

// Whether the server holds the group as the action would create it.
bool holdsAsCreated(const GroupView& view, const vesk::Action& creation) {
  const vesk::GroupRecord& definition = creation.group();
  const vesk::GroupRecord* held = view.knownGroup(definition.id.asString());
  if (!held || !held->value().isMap()) return false;
  return held->id == definition.id && held->description == definition.description &&
         held->notes == definition.notes && held->parentGroupId == definition.parentGroupId &&
         held->type == definition.type;
}

}  // namespace

Generator<vesk::Action> notInDirectoryActions(GroupView& view, vesk::IdSet clients) {
  // The assignments to the group that the view shows before any change
  // (sending everything, they are made again, which changes nothing).
  vesk::IdSet gathered;
  if (view.onlyChanges()) {
    for (const std::string_view client : clients) {
      const std::vector<std::string> groups = view.groupsOfClient(client);
      if (std::find(groups.begin(), groups.end(), NOT_IN_DIRECTORY_GROUP) != groups.end()) gathered.insert(client);
    }
  }
  for (vesk::Action& action : createDeletedClientGroup()) {
    if (holdsAsCreated(view, action)) {
      if (view.onlyChanges()) continue;
      action.withNote(vesk::ChangeNote::restating());
    }
    co_yield action;
    view.groupCreated(action.group());
  }
  for (vesk::Action& action : deleteAllGroupAssignments(view, clients, &gathered)) co_yield action;
  for (vesk::Action& action : moveDeletedClients(clients)) {
    if (gathered.contains(action.assignment().objectId.asString())) {
      if (view.onlyChanges()) continue;
      action.withNote(vesk::ChangeNote::restating());
    } else {
      action.withNote(absentClient());
    }
    co_yield action;
    view.assigned(action.assignment());
  }
}

settings::CleanupReach dnCleanupReach(const BaseGroupHandler& handler,
                                      const vesk::IdSet& absentClients) {
  settings::CleanupReach reach;
  for (const std::string_view client : absentClients) {
    const std::size_t held = handler.assignmentsRemovedFor(std::string(client));
    if (held == 0) continue;
    reach.add(client, held);
  }
  return reach;
}

settings::CleanupReach notInDirectoryReach(const BaseGroupHandler& handler,
                                           const vesk::IdSet& clients) {
  settings::CleanupReach reach;
  for (const std::string_view client : clients) {
    const std::vector<vesk::Assignment> assignments = handler.hostGroupAssignmentsOf(std::string(client));
    const bool gathered = assignments.size() == 1 && assignments.front().groupId == Value(NOT_IN_DIRECTORY_GROUP);
    if (gathered) continue;
    reach.add(client, assignments.size());
  }
  return reach;
}

Generator<vesk::Action> emptyGroupDeletions(GroupView& view, const std::string& rootGroup,
                                            const vesk::IdSet& spared) {
  std::vector<std::string> empty;
  for (const std::string_view group : getGroupsInGroup(view, rootGroup)) {
    if (spared.contains(group)) continue;
    if (getClientsInGroup(view, {group}).empty()) empty.emplace_back(group);
  }
  return deleteGroups(std::move(empty), "empty");
}

}  // namespace vdc::grouphandling
