/*
 * Builds the server requests that gather absent clients in one group and delete groups without
 * clients. narrowToAbsentClients cuts the client set down, the reach functions count what a
 * clean-up would touch, and notInDirectoryActions strings three streams together in a fixed order.
 * The group walks query the server at once, while the coroutines do nothing until they are
 * iterated. They therefore take their ids by value, and the session has to outlive the streams.
 */
#include "directoryconnector/connector/cleanup.h"

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"

namespace vdc::connector {

// Creation, assignment and the test in notInDirectoryReach share this one id; if they differed,
// clients already moved would still count as not gathered.
const std::string NOT_IN_DIRECTORY_GROUP = "not_in_directory";

namespace {

using settings::known;
constexpr std::string_view kIgnoreSetting = "behaviour -> vesk_clients_to_ignore";

// One list of `vesk_clients_to_ignore`; absent or null counts as empty. A
// list of another shape fails rather than leave the clients unprotected.
vesk::IdSet ignoreList(const Value& ignore, std::string_view name) {
  vesk::IdSet out;
  const Value list = ignore.get(name);
  if (list.isNull()) return out;
  const std::string setting = settings::pathOf(kIgnoreSetting, name);
  if (!list.isList()) settings::failKind(setting, "a list of ids", list);
  for (const Value& item : list.asList()) {
    if (!item.isString()) throw TypeFailure(setting + " holds " + item.quotedText() + ", which is no id");
    out.insert(item.asString());
  }
  return out;
}

// g++ 12 fails on string literals inside co_yield expressions, so the
// coroutines below build their actions through these plain functions.
Value deletedClientGroupCreation() {
  return grouphandling::createHostGroupCommand(Value(NOT_IN_DIRECTORY_GROUP), Value(),
                                               Value("Clients that are not in the directory."), Value(), true);
}

Value assignmentDeletion(const Value& groupId, std::string_view client) {
  return vesk::createJSONRPC("objectToGroup_delete", Value::list({"HostGroup", groupId, Value(client)}));
}

// Asks for host groups only, because assignmentDeletion names HostGroup as the type in each
// deletion.
Value identQuery(std::string_view client) {
  return Value::list({Value::newList(), Value::map({{"objectId", client}, {"groupType", "HostGroup"}})});
}

Value groupDeletion(const std::string& group) { return vesk::createJSONRPC("group_delete", Value::list({group})); }

Value deletedClientMove(std::string_view client) {
  return grouphandling::createHostGroupAssignment(NOT_IN_DIRECTORY_GROUP, std::string(client));
}

}  // namespace

Generator<Value> create_deleted_client_group() {
  co_yield deletedClientGroupCreation();
}

// A client without assignments yields nothing. An assignment to the not-in-directory group is
// deleted like the others; notInDirectoryActions adds it again afterwards.
Generator<Value> delete_group_assignments(vesk::Session& session, vesk::IdSet client_ids) {
  for (const std::string_view client : client_ids) {
    const Value idents = vesk::getFromVesk(session, std::string("objectToGroup_getIdents"), identQuery(client));
    for (const Value& ident : idents.asList()) {
      // The group id is the second part: "a;b;c" gives b. With fewer than two parts there is no
      // fields[1] to read, so the stream ends with a failure.
      const auto fields = text::split(ident.asString(), ';');
      if (fields.size() < 2)
        throw IndexFailure("No group id in the assignment " + ident.quotedText() + " of " + quoteText(client));
      co_yield assignmentDeletion(Value(fields[1]), client);
    }
  }
}

Generator<Value> move_deleted_clients(vesk::IdSet clients) {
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
  const Value groups = vesk::getFromVesk(
      session, "group_getObjects",
      Value::list({Value::list({"id"}), Value::map({{"parentGroupId", parent}, {"type", "HostGroup"}})}));
  for (const Value& group : groups.asList()) {
    const Value id = group.get("id");
    if (!id.truthy()) continue;
    // With A above B and B above A, a walk from A finds B, then meets A below it, where insert
    // returns false and the branch ends. A group reached through two parents is stopped here too.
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
  // Takes a group's own clients first, then recurses with the whole set of groups below it. For A
  // above B above C, the call for A passes {B, C} and the call for B passes {C}; C is queried
  // twice and `result` drops the repeats.
  for (const std::string_view group : groups) {
    if (chain.contains(group)) {
      logger().warning("Group {:r} lies below itself: the server's groups form a cycle; not walked again",
                       quoted(group));
      continue;
    }
    const Value records = vesk::getFromVesk(
        session, "objectToGroup_getObjects",
        Value::list({Value::list({"objectId"}), Value::map({{"groupId", group}, {"groupType", "HostGroup"}})}));
    for (const Value& record : records.asList()) {
      const Value objectId = record.get("objectId");
      if (objectId.truthy()) result.insert(objectId.asString());
    }
    // The group is on the chain only while the groups below it are walked. Erasing it afterwards
    // lets another branch reach the same group without being taken for a cycle.
    chain.insert(group);
    collectClients(session, get_groups_in_group(session, std::string(group)), chain, result);
    chain.erase(group);
  }
}

}  // namespace

vesk::IdSet get_groups_in_group(vesk::Session& session, const std::string& parent_group) {
  vesk::IdSet visited = {parent_group};
  vesk::IdSet result;
  collectGroupsBelow(session, parent_group, visited, result);
  return result;
}

vesk::IdSet get_clients_in_group(vesk::Session& session, const vesk::IdSet& groups) {
  vesk::IdSet result;
  vesk::IdSet chain;
  collectClients(session, groups, chain, result);
  return result;
}

Generator<Value> delete_groups(std::vector<std::string> groups) {
  for (const std::string& group : groups) co_yield groupDeletion(group);
}

CleanupOptions CleanupOptions::fromBehaviour(const Value& behaviour) {
  constexpr std::string_view kBranch = "behaviour";
  const auto flag = [&](std::string_view key, bool fallback) {
    return settings::switchOf(behaviour, kBranch, key, fallback);
  };
  return {.groupNotInDirectory = flag(known(kBranch, "group_not_in_directory"), false),
          .overrideRootDir = flag(known(kBranch, "override_root_dir"), true),
          .deleteEmptyGroups = flag(known(kBranch, "delete_empty_groups"), false),
          .clientsToIgnore = behaviour.get(known(kBranch, "vesk_clients_to_ignore"))};
}

void narrowToAbsentClients(vesk::Session& session, vesk::IdSet& vesk_clients, const vesk::IdSet& hostIDs,
                           const Value& ignore) {
  if (!ignore.isNull()) settings::requireMap(ignore, kIgnoreSetting);
  vesk::IdSet ignoredClients = ignoreList(ignore, known(kIgnoreSetting, "clients"));
  const vesk::IdSet ignoredGroups = ignoreList(ignore, known(kIgnoreSetting, "groups"));
  // Clients in an ignored group, at any depth, join the ignored clients, so one lookup per id is
  // enough below. The queries run before the caller's set is changed, so a failing one leaves it
  // as it was.
  for (const std::string_view client : get_clients_in_group(session, ignoredGroups)) ignoredClients.insert(client);
  vesk_clients.eraseIf(
      [&](std::string_view id) { return !hostIDs.contains(id) || ignoredClients.contains(id); });
}

// The group must exist before clients are assigned to it. Old assignments go before the move,
// because their query runs while the stream is read and could otherwise return the new assignment
// and have it deleted too.
Generator<Value> notInDirectoryActions(vesk::Session& session, vesk::IdSet clients) {
  for (Value& action : create_deleted_client_group()) co_yield action;
  for (Value& action : delete_group_assignments(session, clients)) co_yield action;
  for (Value& action : move_deleted_clients(clients)) co_yield action;
}

CleanupReach dnCleanupReach(const grouphandling::BaseGroupHandler& handler, const vesk::IdSet& absentClients) {
  CleanupReach reach;
  for (const std::string_view client : absentClients) {
    if (handler.holdsAssignmentBelowRoot(std::string(client))) ++reach.clients;
  }
  reach.assignments = reach.clients;
  return reach;
}

CleanupReach notInDirectoryReach(const grouphandling::BaseGroupHandler& handler, const vesk::IdSet& clients) {
  CleanupReach reach;
  for (const std::string_view client : clients) {
    const std::vector<Value> assignments = handler.hostGroupAssignmentsOf(std::string(client));
    // The size is tested first, since front() needs an element. A client without assignments
    // counts as 1 client and 0 assignments; one in the gathering group and one more group counts
    // as 1 client and 2 assignments.
    const bool gathered =
        assignments.size() == 1 && assignments.front().get("groupId") == Value(NOT_IN_DIRECTORY_GROUP);
    if (gathered) continue;
    ++reach.clients;
    reach.assignments += assignments.size();
  }
  return reach;
}

// No coroutine itself, so the deletions cannot alter the groups while they are walked.
// get_clients_in_group also looks below a group: with A above B and a client in B, neither is
// deleted; with no client in either, both are.
Generator<Value> emptyGroupDeletions(vesk::Session& session, const std::string& rootGroup) {
  std::vector<std::string> empty;
  for (const std::string_view group : get_groups_in_group(session, rootGroup))
    if (get_clients_in_group(session, {group}).empty()) empty.emplace_back(group);
  return delete_groups(std::move(empty));
}

}  // namespace vdc::connector
