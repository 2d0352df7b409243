#include "directoryconnector/grouphandling/cleanup.h"

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/grouphandling/groups.h"

namespace vdc::grouphandling {

const std::string NOT_IN_DIRECTORY_GROUP = "not_in_directory";

namespace {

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
    if (!action.isNull()) co_yield action;
  }
}

Generator<vesk::Action> createDeletedClientGroup() {
  co_yield deletedClientGroupCreation();
}

Generator<vesk::Action> deleteAllGroupAssignments(vesk::Session& session, vesk::IdSet clientIds) {
  for (const std::string_view client : clientIds) {
    const Value idents = vesk::getFromVesk(session, vesk::assignmentIdentsOfClient(client));
    for (const Value& ident : idents.asList()) {
      const auto fields = text::split(ident.asString(), ';');
      if (fields.size() < 2)
        throw IndexFailure("No group id in the assignment " + ident.quotedText() + " of " + quoteText(client));
      co_yield vesk::assignmentRemoval(fields[1], client);
    }
  }
}

Generator<vesk::Action> moveDeletedClients(vesk::IdSet clients) {
  for (const std::string_view client : clients) {
    co_yield deletedClientMove(client);
  }
}

// The server's groups should form a tree. The walks below remember where they
// have been, so that a cycle in the parent links ends them instead of recursing
// without end; for a tree they make the same queries as plain recursion.
namespace {

void collectGroupsBelow(vesk::Session& session, const std::string& parent, vesk::IdSet& visited,
                        vesk::IdSet& result) {
  const Value groups = vesk::getFromVesk(session, vesk::hostGroupsBelow(parent));
  for (const Value& group : groups.asList()) {
    const Value id = group.get("id");
    if (!id.truthy()) continue;
    if (!visited.insert(id.asString())) {
      logger().warning("Group {:r} below {:r} was met before: the server's groups form a cycle; not walked again",
                       id, quoted(parent));
      continue;
    }
    result.insert(id.asString());
    collectGroupsBelow(session, id.asString(), visited, result);
  }
}

// `chain` holds the groups whose walk is under way: meeting one again below
// itself is a cycle.
void collectClients(vesk::Session& session, const vesk::IdSet& groups, vesk::IdSet& chain,
                    vesk::IdSet& result) {
  for (const std::string_view group : groups) {
    if (chain.contains(group)) {
      logger().warning("Group {:r} lies below itself: the server's groups form a cycle; not walked again",
                       quoted(group));
      continue;
    }
    const Value records = vesk::getFromVesk(session, vesk::assignmentsOfGroup(group));
    for (const Value& record : records.asList()) {
      const Value objectId = record.get("objectId");
      if (objectId.truthy()) result.insert(objectId.asString());
    }
    chain.insert(group);
    collectClients(session, getGroupsInGroup(session, std::string(group)), chain, result);
    chain.erase(group);
  }
}

}  // namespace

vesk::IdSet getGroupsInGroup(vesk::Session& session, const std::string& parentGroup) {
  vesk::IdSet visited = {parentGroup};
  vesk::IdSet result;
  collectGroupsBelow(session, parentGroup, visited, result);
  return result;
}

vesk::IdSet getClientsInGroup(vesk::Session& session, const vesk::IdSet& groups) {
  vesk::IdSet result;
  vesk::IdSet chain;
  collectClients(session, groups, chain, result);
  return result;
}

Generator<vesk::Action> deleteGroups(std::vector<std::string> groups) {
  for (const std::string& group : groups) co_yield vesk::groupDeletion(group);
}

void narrowToAbsentClients(vesk::Session& session, vesk::IdSet& veskClients, const vesk::IdSet& hostIDs,
                           const settings::IgnoreLists& ignore) {
  vesk::IdSet ignoredClients;
  for (const std::string& client : ignore.clients) ignoredClients.insert(client);
  vesk::IdSet ignoredGroups;
  for (const std::string& group : ignore.groups) ignoredGroups.insert(group);
  for (const std::string_view client : getClientsInGroup(session, ignoredGroups)) ignoredClients.insert(client);
  veskClients.eraseIf(
      [&](std::string_view id) { return !hostIDs.contains(id) || ignoredClients.contains(id); });
}

Generator<vesk::Action> notInDirectoryActions(vesk::Session& session, vesk::IdSet clients) {
  for (vesk::Action& action : createDeletedClientGroup()) co_yield action;
  for (vesk::Action& action : deleteAllGroupAssignments(session, clients)) co_yield action;
  for (vesk::Action& action : moveDeletedClients(clients)) co_yield action;
}

settings::CleanupReach dnCleanupReach(const BaseGroupHandler& handler,
                                      const vesk::IdSet& absentClients) {
  settings::CleanupReach reach;
  for (const std::string_view client : absentClients) {
    if (handler.holdsAssignmentBelowRoot(std::string(client))) ++reach.clients;
  }
  reach.assignments = reach.clients;
  return reach;
}

settings::CleanupReach notInDirectoryReach(const BaseGroupHandler& handler,
                                           const vesk::IdSet& clients) {
  settings::CleanupReach reach;
  for (const std::string_view client : clients) {
    const std::vector<Value> assignments = handler.hostGroupAssignmentsOf(std::string(client));
    const bool gathered =
        assignments.size() == 1 && assignments.front().get("groupId") == Value(NOT_IN_DIRECTORY_GROUP);
    if (gathered) continue;
    ++reach.clients;
    reach.assignments += assignments.size();
  }
  return reach;
}

Generator<vesk::Action> emptyGroupDeletions(vesk::Session& session, const std::string& rootGroup) {
  std::vector<std::string> empty;
  for (const std::string_view group : getGroupsInGroup(session, rootGroup))
    if (getClientsInGroup(session, {group}).empty()) empty.emplace_back(group);
  return deleteGroups(std::move(empty));
}

}  // namespace vdc::grouphandling
