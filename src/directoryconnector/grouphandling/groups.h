// Host groups on the vesk server: existence and parent tests, the chain of
// groups for one client, and the builders of group and assignment actions.
// Shared by every group strategy.
#pragma once

#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/grouphandling/group_cache.h"
#include "directoryconnector/settings/settings.h"
#include "directoryconnector/vesk/actions.h"

namespace vdc::grouphandling {

/// Appended to a group name that is taken elsewhere in the server's tree.
extern const std::string NAME_ADDITION;

/// The creations of the client's missing groups and its assignment to the
/// innermost one. `parentGroups` (innermost first) may be renamed in place;
/// `groupsInVesk` grows by the created definitions. With settings::GroupDescription::Dn
/// each created group gets `description` less the pieces inside its own unit.
/// `byPath`: a group whose chain of parents mirrors the unit's path is the
/// unit's group, whatever suffix the collision rule once gave it (see
/// processParentList).
Generator<vesk::Action> processGroupsOfHost(std::string clientId, Value parentGroups, std::string rootGroup,
                                     GroupCache& groupsInVesk, Value description, settings::GroupDescription descriptionKind,
                                     bool byPath = false);

/// Makes sure the chain of groups exists, outermost first. `byPath`: below
/// its parent, a unit takes the group of its name with the fewest suffixes
/// there ("raum 1_" stays the group of that unit when "raum 1" elsewhere goes
/// away); only a unit without one gets a new group, under the first free
/// name. Otherwise a group of the name with another parent starts the
/// collision rule, and a freed name is taken again.
Generator<vesk::Action> processParentList(Value parentGroups, std::string rootGroup, GroupCache& groupsInVesk,
                                   Value description, settings::GroupDescription descriptionKind,
                                   bool byPath = false);

/// Replaces every entry equal to `find` by `replacement`, in place; returns the same list.
Value listReplace(Value list, const Value& find, const Value& replacement);

/// The entry after `name` in `parentGroups`, or the root group for the outermost.
std::string getParent(const std::string& name, const Value& parentGroups, const std::string& rootGroup);

/// Whether a group's id equals the lower-cased name.
bool groupExistsInVesk(const std::string& name, const GroupCache& groups);
/// Whether the first host group of that id (compared lower-cased) with a
/// parent has `parentId` (compared lower-cased) as its parent.
bool hasGroupRightParent(const std::string& groupId, const std::string& parentId, const GroupCache& groups);

/// The creation of a new host group, its id lower-cased. Value failures for a
/// missing id, a missing parent (unless allowed) and a group that would be its
/// own parent.
vesk::Action createHostGroupCommand(const Value& groupId, const Value& parentGroupId,
                                    const Value& description = {}, const Value& notes = {},
                                    bool allowEmptyParent = false);

/// The definition inside a creation action (shared, not copied).
const vesk::GroupRecord& getGroupDefinition(const vesk::Action& action);

/// The assignment of the client to the group.
vesk::Action createHostGroupAssignment(const std::string& groupId, const std::string& clientId);

}  // namespace vdc::grouphandling
