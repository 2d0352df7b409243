/*
 * Turns a client's chain of groups, innermost first, into actions that create the missing host
 * groups and then assign the client to the innermost one. processGroupsOfHost drains
 * processParentList before it reads the first entry for the assignment. Both work on the same
 * shared list, so a name changed by the collision rule reaches the assignment and the parent
 * lookups of groups further in. A created group enters the cache before its action is handed out,
 * so later tests find it without another read of the server.
 */
#include "directoryconnector/grouphandling/groups.h"

#include <vector>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

const std::string NAME_ADDITION = "_";

namespace {

// The description of a group created in "dn" mode: the client's name without
// the pieces that stand inside this group's own unit.
Value descriptionForGroup(const Value& description, std::size_t dropPieces) {
  // A null or a list of descriptions passes through unchanged. For a chain of three groups, the
  // outermost drops the two leading pieces and the innermost drops none.
  if (!description.isString()) return description;
  return Value(ldap::dnFrom(ldap::dnComponents(description.asString()), dropPieces));
}

}  // namespace

// The coroutine keeps its own copies of the other arguments but only a reference to the cache,
// which must outlive the stream.
Generator<vesk::Action> processGroupsOfHost(std::string clientId, Value parentGroups, std::string rootGroup,
                                     GroupCache& groupsInVesk, Value description, settings::GroupDescription descriptionKind,
                                     bool byPath) {
  // An empty chain yields no assignment at all, not even one to the root group.
  if (parentGroups.asList().empty()) {
    logger().debug("No groups for {:r} found.", quoted(clientId));
    co_return;
  }
  for (vesk::Action& action : processParentList(parentGroups, rootGroup, groupsInVesk, description, descriptionKind, byPath))
    co_yield action;
  // The first entry after the collision rule may have renamed it.
  const Value parent = parentGroups[0];
  logger().debug("Parent for {:r} is {:r}", quoted(clientId), parent);
  co_yield createHostGroupAssignment(parent.asString(), clientId);
}

Value listReplace(Value list, const Value& find, const Value& replacement) {
  // The list is shared with the caller, so the renaming shows there too; duplicates of the entry
  // are all replaced.
  for (Value& entry : list.mutableList()) {
    if (entry == find) {
      logger().debug("replacing {:r} with {:r}", entry, replacement);
      entry = replacement;
    }
  }
  return list;
}

Generator<vesk::Action> processParentList(Value parentGroups, std::string rootGroup, GroupCache& groupsInVesk,
                                   Value description, settings::GroupDescription descriptionKind, bool byPath) {
  // This copy keeps the original names while parentGroups is being renamed. Going outermost first
  // means a parent is settled before the groups below it are looked at.
  const std::vector<Value> reversed(parentGroups.asList().rbegin(), parentGroups.asList().rend());
  const std::size_t n = reversed.size();
  const bool descriptionFromDn = descriptionKind == settings::GroupDescription::Dn;

  for (std::size_t idx = 0; idx < n; ++idx) {
    std::string name = reversed[idx].asString();
    // By path, the parent is the entry after this one's own place, which an
    // earlier unit of the same name elsewhere in the chain must not decide.
    const std::size_t position = n - 1 - idx;
    // With three entries, idx 0 is position 2 and gets the root group; idx 1 is position 1 and
    // gets entry 2, under the name the previous round may have given it.
    const std::string parent =
        !byPath ? getParent(name, parentGroups, rootGroup)
                : position + 1 < n ? parentGroups.asList()[position + 1].asString() : rootGroup;
    logger().debug("Found parent {:r}", quoted(parent));

    bool create = false;
    if (byPath) {
      const std::string own = groupsInVesk.childNamed(text::lower(name), parent);
      if (!own.empty()) {
        if (own != name)
          logger().debug("Group {:r} is the group of unit {:r} below {:r}.", quoted(own), quoted(name),
                         quoted(parent));
        name = own;
      } else {
        // A new name must be free in the whole tree, not just below this parent: with "lab" and
        // "lab_" taken, the group becomes "lab__". The parent's name is tested as well, since the
        // root group may be absent from the cache and a group cannot be its own parent.
        while (groupExistsInVesk(name, groupsInVesk) || text::lower(name) == text::lower(parent))
          name += NAME_ADDITION;
        create = true;
      }
      // The entry is written by position, so another unit of the same name in the chain keeps its
      // own. The groups further in, and the assignment, read it from here.
      if (name != parentGroups.asList()[position].asString()) {
        parentGroups.mutableList()[position] = Value(name);
        logger().debug("Parents are now: {:r}", parentGroups);
      }
    } else if (!groupExistsInVesk(name, groupsInVesk)) {
      create = true;
    } else if (hasGroupRightParent(name, parent, groupsInVesk)) {
      logger().debug("Group {:r} exists in vesk and is at the correct location.", quoted(name));
      continue;
    } else {
      const std::string original = name;
      // Stops at the first name that is free or already has the right parent. If "lab" lies
      // elsewhere and "lab_" lies below this parent, "lab_" is taken over and nothing is created.
      while (groupExistsInVesk(name, groupsInVesk)) {
        if (hasGroupRightParent(name, parent, groupsInVesk)) break;
        name += NAME_ADDITION;
      }
      if (name != original) {
        logger().debug("Need to correct name of parent...");
        listReplace(parentGroups, Value(original), Value(name));
        logger().debug("Parents are now: {:r}", parentGroups);
      }
      create = !groupExistsInVesk(name, groupsInVesk);
    }
    if (!create) continue;

    Value groupDescription = description;
    // The index n - 1 - idx is the group's position in the innermost-first list, here used as the
    // number of pieces to drop.
    if (descriptionFromDn) groupDescription = descriptionForGroup(description, n - 1 - idx);
    // From the directory: one description per group, innermost first.
    if (descriptionKind == settings::GroupDescription::Directory && description.isList())
      groupDescription = description.asList().at(n - 1 - idx);
    logger().info("Creating missing group {:r}", quoted(name));
    vesk::Action action = createHostGroupCommand(Value(name), Value(parent), groupDescription);
    // Must come before the yield: the next round's existence and parent tests rely on it, whether
    // or not the action is ever sent.
    groupsInVesk.add(getGroupDefinition(action));
    co_yield action;
  }
}

std::string getParent(const std::string& name, const Value& parentGroups, const std::string& rootGroup) {
  logger().debug("Looking for {:r} in groups {:r}", quoted(name), parentGroups);
  const List& groups = parentGroups.asList();
  const std::string wanted = text::lower(name);
  bool found = false;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // The first match decides, ignoring case. With the groups "a", "b" and the root "r", "a" gives
    // "b", while "b" and an unlisted "c" both give "r".
    if (text::lower(groups[i].asString()) != wanted) continue;
    found = true;
    if (i + 1 < groups.size()) {
      logger().debug("Returning parent {:r}", groups[i + 1]);
      return groups[i + 1].asString();
    }
    break;
  }
  if (!found) logger().debug("{:r} not in groups.", quoted(name));
  logger().debug("Returning root {:r}", quoted(rootGroup));
  return rootGroup;
}

bool groupExistsInVesk(const std::string& name, const GroupCache& groups) {
  // Groups of any type count as taking the name, whereas the parent test looks only at host
  // groups. A name held by another kind therefore fails that test and leads to a suffix.
  const bool exists = groups.find(Value(text::lower(name))) != nullptr;
  logger().debug("Exists group {:r} in vesk? {}", quoted(name), Value(exists));
  return exists;
}

bool hasGroupRightParent(const std::string& groupId, const std::string& parentId, const GroupCache& groups) {
  logger().debug("Checking if {:r} has parent {:r}", quoted(groupId), quoted(parentId));
  logger().debug("Existing groups: {}", groups.list());
  // The pointer leads into the cache's records and may dangle after the next add, so it is used up
  // here. Host groups without a parent are passed over by the lookup and end in false below.
  if (const Value* parent = groups.parentOf(text::lower(groupId))) {
    const bool matches = parent->isString() && text::lower(parent->asString()) == text::lower(parentId);
    logger().debug("Parent matches? {}", Value(matches));
    return matches;
  }
  logger().debug("No match of group {} with parent {} found.", groupId, parentId);
  return false;
}

vesk::Action createHostGroupCommand(const Value& groupId, const Value& parentGroupId, const Value& description,
                                    const Value& notes, bool allowEmptyParent) {
  if (!groupId.truthy()) throw ValueFailure("Missing group id!");
  // An empty root group fails here, once the outermost group of a chain has to be created.
  if (!parentGroupId.truthy() && !allowEmptyParent)
    throw ValueFailure("Missing ID for parent or root group.");
  if (groupId == parentGroupId) throw ValueFailure("Groupname is same as parent groupname. Forbidden!");
  // The server's group ids are compared lower-cased; the group is created so.
  return vesk::groupCreation(Value(text::lower(groupId.asString())), parentGroupId, description, notes);
}

// The reference lives inside the action, so the action must outlive its use.
const vesk::GroupRecord& getGroupDefinition(const vesk::Action& action) { return action.group(); }

vesk::Action createHostGroupAssignment(const std::string& groupId, const std::string& clientId) {
  return vesk::assignmentCreation(groupId, clientId);
}

}  // namespace vdc::grouphandling
