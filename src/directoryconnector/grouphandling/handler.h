// Group handlers: one per run, chosen by the group strategy. They turn a
// client's place in the directory into host groups and an assignment.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/grouphandling/assignment_cache.h"
#include "directoryconnector/grouphandling/group_cache.h"
#include "directoryconnector/grouphandling/group_view.h"
#include "directoryconnector/settings/settings.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {

/// A phase of the clean-up: its name in the run summary and the maker of its
/// actions, called when the phase's turn comes (it may ask the server).
struct CleanupPhase {
  std::string name;
  std::function<Generator<vesk::Action>()> actions;
};

/// The server's clients that no computer of the directory matched, and the
/// settings their clean-up follows.
struct AbsentClients {
  /// The server's clients at the start of the run.
  const vesk::IdSet& serverClients;
  /// The server's hosts that no computer of the directory matched.
  const vesk::IdSet& unmatchedHosts;
  bool groupNotInDirectory;  ///< behaviour -> group_not_in_directory, as the run took it
  bool overrideRootDir;      ///< behaviour -> override_root_dir, as the run took it
  /// behaviour -> vesk_clients_to_ignore, read only by a clean-up that uses it.
  const settings::Setting<settings::IgnoreLists>& clientsToIgnore;
};

/// How a strategy cleans up after absent clients.
struct AbsentClientCleanup {
  /// What the phases would change, for the brake on mass clean-up.
  settings::CleanupReach reach;
  /// In order; run only when the brake lets the clean-up go ahead.
  std::vector<CleanupPhase> phases;
};

class BaseGroupHandler {
 public:
  /// Reads the client-group mapping and then the groups from the server.
  BaseGroupHandler(std::string rootGroup, vesk::Session& session);
  virtual ~BaseGroupHandler() = default;
  BaseGroupHandler(const BaseGroupHandler&) = delete;
  BaseGroupHandler& operator=(const BaseGroupHandler&) = delete;

  /// Removal of the client's first assignment to a group below the root group,
  /// or the empty entry (then the mapping is read from the server again).
  vesk::Action deleteGroupAssignments(const std::string& clientId);
  /// How many assignments the DN clean-up would take from the absent client:
  /// 0 or 1, or, sending only changes, all those below the root group that
  /// no ignore list protects. Sends and logs nothing.
  std::size_t assignmentsRemovedFor(const std::string& clientId) const;
  /// The client's host-group assignments in the mapping cache, in order.
  std::vector<vesk::Assignment> hostGroupAssignmentsOf(const std::string& clientId) const;

  /// The client's group actions; the list (innermost first) may be changed in place.
  virtual Generator<vesk::Action> processGroups(std::string clientId, Value parentGroups, Value description) = 0;
  /// The group actions of an updated client that leaves its old place for
  /// the one the directory shows (relocatesExistingClients): the removal of
  /// deleteGroupAssignments, then processGroups.
  virtual Generator<vesk::Action> relocateClient(std::string clientId, Value parentGroups, Value description);
  /// Actions after all clients have been processed.
  virtual Generator<vesk::Action> postClientProcessing() = 0;
  /// Whether an updated client's old assignment below the root group gives
  /// way to the place the directory shows (with prefer_location_from_directory).
  virtual bool relocatesExistingClients() const { return false; }
  /// The clean-up after the clients of the server that the directory no
  /// longer holds, once all clients have been processed. It may ask the
  /// server (and narrow down the clients) before it returns; it sends nothing.
  virtual AbsentClientCleanup absentClientCleanup(const AbsentClients& clients) = 0;

  /// With behaviour.send_only_changes: leave out what the caches show the
  /// server holds already. `actionsAreSent`: the run writes and is no dry
  /// run, so the server has each emitted action before the handler goes on.
  void sendOnlyChanges(bool actionsAreSent);
  /// The run sends nothing (a dry run, or writing off): the caches are kept
  /// up to date with what the handler emits, as the server would be in a
  /// writing run, instead of being read again from the unchanged server, so
  /// that each missing group is created once and a name taken elsewhere gets
  /// the suffix the writing run would give it.
  void actionsAreNotSent() { actionsAreNotSent_ = true; }

  /// behaviour.vesk_clients_to_ignore, hands-off everywhere: a listed client
  /// keeps its assignments when it moves or leaves the directory, and an
  /// assignment to a listed group, or to a group below one, is never removed
  /// by the run. The lists' clients are read when first needed.
  void ignore(const settings::IgnoreLists& lists);
  /// The ignored clients: those listed and, read through `view` on first use,
  /// those assigned to a listed group or a group below one.
  const vesk::IdSet& ignoredClients(GroupView& view);
  /// Whether the group is a listed group or lies below one in the group cache.
  bool isProtectedGroup(const Value& groupId) const;
  /// The groups the empty-group clean-up leaves standing: the listed groups,
  /// the groups below them (read through `view`) and the groups above them.
  vesk::IdSet sparedGroups(GroupView& view) const;
  /// Whether the run sends only changes.
  bool sendsOnlyChanges() const { return sendOnlyChanges_; }

  const std::string rootGroup;

  /// What the clean-up reads of groups and assignments: the handler's caches
  /// when it sends only changes, else the server.
  std::shared_ptr<GroupView> groupView();

  /// The caches, for inspection (lists of server records; the mapping's a copy).
  Value clientGroupMapping() const { return clientGroupMapping_.records(); }
  const Value& groupsInVesk() const { return groupsInVesk_.list(); }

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
  /// The client's first assignment, in the mapping cache's order, to a group
  /// below the root group, with deleteGroupAssignments's messages; none when none.
  std::optional<vesk::Assignment> firstAssignmentBelowRoot(const std::string& clientId) const;
  /// The removal of the assignment; sending only changes, the record leaves the mapping cache.
  vesk::Action removal(const vesk::Assignment& record);

  /// Whether the client-group mapping cache holds the assignment (a
  /// record's `groupId` and `objectId`), net of removals emitted in
  /// send_only_changes mode.
  bool holdsAssignment(const Value& groupId, const Value& clientId) const {
    return clientGroupMapping_.holds(groupId, clientId);
  }
  /// A fresh read of the group list for the group cache.
  Value readGroups() { return groupsQuery_.get(session_); }

  vesk::Session& session_;
  AssignmentCache clientGroupMapping_;
  GroupCache groupsInVesk_;
  bool sendOnlyChanges_ = false;
  bool actionsAreSent_ = false;
  vesk::IdSet listedClients_;
  vesk::IdSet ignoredGroups_;
  std::optional<vesk::IdSet> ignoredClients_;
  bool actionsAreNotSent_ = false;
  /// Whether the caches follow what the handler emits.
  bool tracksEmitted() const { return sendOnlyChanges_ || actionsAreNotSent_; }

 private:
  vesk::RepeatedQuery groupsQuery_{vesk::allGroups()};
};

/// Groups from the organisational units of the distinguished name.
class DNbasedGroupHandler : public BaseGroupHandler {
 public:
  /// `directory` is only used for descriptions read from the directory
  /// (settings::GroupDescription::Directory) and may be null otherwise. In
  /// that mode processGroups takes the client's DN as its description
  /// argument and gives each group the description of its own unit.
  DNbasedGroupHandler(std::string rootGroup, vesk::Session& session, ldap::Directory* directory,
                      settings::GroupDescription descriptionKind);

  Generator<vesk::Action> processGroups(std::string clientId, Value parentGroups, Value description) override;
  /// One empty entry.
  Generator<vesk::Action> postClientProcessing() override;
  bool relocatesExistingClients() const override { return true; }
  /// Sending only changes, the client keeps of its assignments below the root
  /// group only the one to the group the directory shows (neither removed nor
  /// made again); every other is removed just before the client's assignment
  /// to its group, so that a move converges in one run. Assignments to
  /// ignored groups, and those of ignored clients, stay.
  Generator<vesk::Action> relocateClient(std::string clientId, Value parentGroups, Value description) override;
  /// Each absent client that still holds an assignment below the root group
  /// loses one; sending only changes, every one (ignored clients and groups
  /// excepted).
  AbsentClientCleanup absentClientCleanup(const AbsentClients& clients) override;

 private:
  Generator<vesk::Action> groupActions(std::string clientId, Value parentGroups, Value description, bool relocate);
  /// The descriptions of the units of the client's DN, aligned with the
  /// parent group list (innermost first); null for a group without a unit
  /// or a unit without a description.
  Value descriptionsFromDirectory(const Value& parentGroups, const Value& clientDn);
  /// The description of one unit, read once per run: the first read of a
  /// unit keeps the descriptions of every unit below it too.
  Value unitDescription(const std::string& unitDn);
  /// The client's assignments below the root group that may give way, in the
  /// mapping cache's order: none for an ignored client, none to an ignored group.
  std::vector<vesk::Assignment> assignmentsBelowRoot(const std::string& clientId) const;
  /// An assignment that the mapping cache holds already.
  bool isKnownAssignment(const vesk::Action& action);

  ldap::Directory* directory_;
  settings::GroupDescription descriptionKind_;
  /// Unit descriptions read so far, by comparableDn of the unit.
  std::map<std::string, Value> unitDescriptions_;
};

}  // namespace vdc::grouphandling
