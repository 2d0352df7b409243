// Clean-up of clients that are no longer in the directory, and of empty groups.
#pragma once

#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/connector/cleanup_limit.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::connector {

/// The group that gathers clients no longer found in the directory.
extern const std::string NOT_IN_DIRECTORY_GROUP;

/// One creation of the "not_in_directory" group.
Generator<Value> create_deleted_client_group();
/// Removal of every host-group assignment of the clients; one query per client,
/// made when the stream reaches it.
Generator<Value> delete_group_assignments(vesk::Session& session, vesk::IdSet client_ids);
/// One assignment to "not_in_directory" per client.
Generator<Value> move_deleted_clients(vesk::IdSet clients);
/// Clients assigned to any of the groups or to a group below them.
vesk::IdSet get_clients_in_group(vesk::Session& session, const vesk::IdSet& groups);
/// All host groups below the group, at any depth.
vesk::IdSet get_groups_in_group(vesk::Session& session, const std::string& parent_group);
/// One `group_delete` per group, in order.
Generator<Value> delete_groups(std::vector<std::string> groups);

/// The behaviour settings of the clean-up phases, read once per run.
struct CleanupOptions {
  /// `group_not_in_directory`: gather absent clients in "not_in_directory"
  /// (UCS@school strategy only). Default false.
  bool groupNotInDirectory = false;
  /// `override_root_dir`: the not-in-directory clean-up runs only when true.
  /// Default true; a present null counts as false here.
  bool overrideRootDir = true;
  /// `delete_empty_groups`: delete the groups below the root group that hold
  /// no client, whatever the strategy. Default false.
  bool deleteEmptyGroups = false;
  /// `vesk_clients_to_ignore`, as configured: a map with the lists `clients`
  /// and `groups`, or null. Checked only by the phase that uses it.
  Value clientsToIgnore;

  static CleanupOptions fromBehaviour(const Value& behaviour);
};

/// The clients to gather in "not_in_directory": those in `vesk_clients` that
/// are also in `hostIDs`, less the ones listed or grouped under
/// `clientsToIgnore` (see CleanupOptions). The caller's set is narrowed in place.
void narrowToAbsentClients(vesk::Session& session, vesk::IdSet& vesk_clients, const vesk::IdSet& hostIDs,
                           const Value& clientsToIgnore);
/// The actions of the not-in-directory clean-up for the remaining clients.
Generator<Value> notInDirectoryActions(vesk::Session& session, vesk::IdSet clients);

/// What the DN clean-up would change: the absent clients that still hold an
/// assignment below the root group, each losing one. Asks the server nothing.
CleanupReach dnCleanupReach(const grouphandling::BaseGroupHandler& handler, const vesk::IdSet& absentClients);
/// What the not-in-directory clean-up would change: of the clients to gather,
/// those not gathered already (whose one host-group assignment is to
/// "not_in_directory"), with all their host-group assignments. Asks the
/// server nothing.
CleanupReach notInDirectoryReach(const grouphandling::BaseGroupHandler& handler, const vesk::IdSet& clients);

/// The groups below the root group that hold no client, found before the
/// stream is returned; the stream deletes them.
Generator<Value> emptyGroupDeletions(vesk::Session& session, const std::string& rootGroup);

}  // namespace vdc::connector
