// Group handlers: one per run, chosen by the group strategy. They turn a
// client's place in the directory into host groups and an assignment.
#pragma once

#include <map>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/grouphandling/assignment_cache.h"
#include "directoryconnector/grouphandling/group_cache.h"
#include "directoryconnector/grouphandling/options.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {

class BaseGroupHandler {
 public:
  /// Reads the client-group mapping and then the groups from the server.
  BaseGroupHandler(std::string rootGroup, vesk::Session& session);
  virtual ~BaseGroupHandler() = default;
  BaseGroupHandler(const BaseGroupHandler&) = delete;
  BaseGroupHandler& operator=(const BaseGroupHandler&) = delete;

  /// Removal of the client's first assignment to a group below the root group,
  /// or null (then the mapping is read from the server again).
  Value deleteGroupAssignments(const std::string& clientId);
  /// Whether deleteGroupAssignments would find an assignment of the client
  /// below the root group. Sends and logs nothing.
  bool holdsAssignmentBelowRoot(const std::string& clientId) const;
  /// The client's host-group assignments in the mapping cache, in order.
  std::vector<Value> hostGroupAssignmentsOf(const std::string& clientId) const;

  /// The client's group actions; the list (innermost first) may be changed in place.
  virtual Generator<Value> processGroups(std::string clientId, Value parentGroups, Value description) = 0;
  /// Actions after all clients have been processed.
  virtual Generator<Value> postClientProcessing() = 0;
  /// Whether an updated client's old assignment below the root group gives
  /// way to the place the directory shows (with prefer_location_from_directory).
  virtual bool relocatesExistingClients() const { return false; }

  /// With behaviour.send_only_changes: leave out what the caches show the
  /// server holds already. `actionsAreSent`: the run writes and is no dry
  /// run, so the server has each emitted action before the handler goes on.
  void sendOnlyChanges(bool actionsAreSent);

  const std::string rootGroup;

  /// The caches, for inspection (lists of server records; the mapping's a copy).
  Value clientGroupMapping() const { return _clientGroupMapping.records(); }
  const Value& groupsInVesk() const { return _groupsInVesk.list(); }

 protected:
  /// Whether the group is the root group or lies below it in the group cache.
  bool isFromRootDir(const Value& groupId) const;

  /// The walk from a group up its parents in the group cache.
  struct RootWalk {
    bool belowRoot = false;     // it met the root group
    std::vector<Value> parents;  // the parent ids met, innermost first
    Value cycleAt;               // the id met twice, when the parents form a cycle
    bool cycle = false;
  };
  RootWalk walkToRoot(const Value& groupId) const;

  /// Whether the client-group mapping cache holds the assignment (a
  /// record's `groupId` and `objectId`), net of removals emitted in
  /// send_only_changes mode.
  bool holdsAssignment(const Value& groupId, const Value& clientId) const {
    return _clientGroupMapping.holds(groupId, clientId);
  }
  /// A fresh read of the group list for the group cache.
  Value readGroups() { return _groupsQuery.get(_session); }

  vesk::Session& _session;
  AssignmentCache _clientGroupMapping;
  GroupCache _groupsInVesk;
  bool _sendOnlyChanges = false;
  bool _actionsAreSent = false;

 private:
  vesk::RepeatedQuery _groupsQuery{"group_getObjects"};
};

/// Groups from the organisational units of the distinguished name.
class DNbasedGroupHandler : public BaseGroupHandler {
 public:
  /// `connection` is only used for descriptions read from the directory
  /// (GroupDescription::Directory) and may be null otherwise. In that mode
  /// processGroups takes the client's DN as its description argument and
  /// gives each group the description of its own unit.
  DNbasedGroupHandler(std::string rootGroup, vesk::Session& session, ldap::DirectoryConnection* connection,
                      GroupDescription descriptionKind);

  Generator<Value> processGroups(std::string clientId, Value parentGroups, Value description) override;
  /// One empty entry.
  Generator<Value> postClientProcessing() override;
  bool relocatesExistingClients() const override { return true; }

 private:
  /// The descriptions of the units of the client's DN, aligned with the
  /// parent group list (innermost first); null for a group without a unit
  /// or a unit without a description.
  Value descriptionsFromDirectory(const Value& parentGroups, const Value& clientDn);
  /// The description of one unit, read once per run: the first read of a
  /// unit keeps the descriptions of every unit below it too.
  Value unitDescription(const std::string& unitDn);
  /// An assignment that the mapping cache holds already.
  bool isKnownAssignment(const Value& action);

  ldap::DirectoryConnection* _directoryConnection;
  GroupDescription _descriptionKind;
  /// Unit descriptions read so far, by comparableDn of the unit.
  std::map<std::string, Value> _unitDescriptions;
};

/// For each absent client, the removal of one assignment below the root group.
Generator<Value> process_deleted_clients(BaseGroupHandler& grouphandler, vesk::IdSet clients);

}  // namespace vdc::grouphandling
