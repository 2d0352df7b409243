// Clean-up of clients that are no longer in the directory, and of empty groups.
#pragma once

#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/grouphandling/group_view.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/settings/settings.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

/// For each absent client, the removal of one assignment below the root group.
Generator<vesk::Action> processDeletedClients(BaseGroupHandler& grouphandler, vesk::IdSet clients);

/// The group that gathers clients no longer found in the directory.
extern const std::string NOT_IN_DIRECTORY_GROUP;

/// One creation of the "not_in_directory" group.
Generator<vesk::Action> createDeletedClientGroup();
/// Removal of every host-group assignment of the clients; the view is read
/// for each client when the stream reaches it. `gathered`, when given, is
/// told of each client whose assignment to "not_in_directory" is removed
/// (to be made again: no change for the change log).
Generator<vesk::Action> deleteAllGroupAssignments(GroupView& view, vesk::IdSet clientIds,
                                                  vesk::IdSet* gathered = nullptr);
/// One assignment to "not_in_directory" per client.
Generator<vesk::Action> moveDeletedClients(vesk::IdSet clients);
/// Clients assigned to any of the groups or to a group below them.
vesk::IdSet getClientsInGroup(GroupView& view, const vesk::IdSet& groups);
/// All host groups below the group, at any depth.
vesk::IdSet getGroupsInGroup(GroupView& view, const std::string& parentGroup);
/// One group deletion per group, in order; `reason` is the change log's.
Generator<vesk::Action> deleteGroups(std::vector<std::string> groups, std::string reason = {});

/// The clients to gather in "not_in_directory": those in `veskClients` that
/// are also in `hostIDs`, less the ones listed or grouped under
/// `clientsToIgnore`. The caller's set is narrowed in place.
void narrowToAbsentClients(GroupView& view, vesk::IdSet& veskClients, const vesk::IdSet& hostIDs,
                           const settings::IgnoreLists& clientsToIgnore);
/// The actions of the not-in-directory clean-up for the remaining clients.
/// A view that sends only changes leaves out the group's creation when the
/// server holds it as it would be created, and a client's removal from the
/// group and its assignment to it again.
Generator<vesk::Action> notInDirectoryActions(GroupView& view, vesk::IdSet clients);

/// What the DN clean-up would change: the absent clients that still hold an
/// assignment below the root group, each losing one (sending only changes,
/// all of them). Asks the server nothing.
settings::CleanupReach dnCleanupReach(const BaseGroupHandler& handler,
                                      const vesk::IdSet& absentClients);
/// What the not-in-directory clean-up would change: of the clients to gather,
/// those not gathered already (whose one host-group assignment is to
/// "not_in_directory"), with all their host-group assignments. Asks the
/// server nothing.
settings::CleanupReach notInDirectoryReach(const BaseGroupHandler& handler,
                                           const vesk::IdSet& clients);

/// The groups below the root group that hold no client, found before the
/// stream is returned; the stream deletes them. The `spared` groups stay
/// (those that behaviour.vesk_clients_to_ignore protects).
Generator<vesk::Action> emptyGroupDeletions(GroupView& view, const std::string& rootGroup,
                                            const vesk::IdSet& spared = {});

}  // namespace vdc::grouphandling
