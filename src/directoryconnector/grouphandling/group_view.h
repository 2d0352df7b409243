// What the clean-up reads of the server's groups and assignments: the server
// itself, or the group handler's caches in a run that sends only changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "directoryconnector/grouphandling/assignment_cache.h"
#include "directoryconnector/grouphandling/group_cache.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {

/// What the clean-up reads of the server's groups and assignments, and what it
/// tells of the changes it makes: the server itself (ServerGroupView), or,
/// when a run sends only changes, the group handler's caches, which the
/// run keeps up to date with what it sent.
class GroupView {
 public:
  virtual ~GroupView() = default;
  /// The host groups directly below the group, as `group_getObjects` lists them with their ids.
  virtual std::vector<vesk::GroupRecord> groupsBelow(const std::string& parent) = 0;
  /// The host-group assignments of the group, as `objectToGroup_getObjects` lists them with `objectId`.
  virtual std::vector<vesk::Assignment> assignmentsOf(std::string_view group) = 0;
  /// The groups of the client's host-group assignments, in the server's order.
  virtual std::vector<std::string> groupsOfClient(std::string_view client) = 0;
  /// The group's definition as the server holds it, when it is known without a query.
  virtual const vesk::GroupRecord* knownGroup(const std::string& /*id*/) const { return nullptr; }
  /// Whether a run that sends only changes reads this view: then the clean-up
  /// leaves out what the server holds already.
  virtual bool onlyChanges() const { return false; }
  /// The changes the clean-up hands over, for a view that keeps track of them.
  virtual void groupCreated(const vesk::GroupRecord& /*definition*/) {}
  virtual void assigned(const vesk::Assignment& /*record*/) {}
  virtual void unassigned(const std::string& /*groupId*/, std::string_view /*client*/) {}
};

/// The view that asks the server, a query each time.
class ServerGroupView : public GroupView {
 public:
  /// `groups`, when given: the handler's group list, which tells the change
  /// log whether a group the clean-up creates is there already.
  explicit ServerGroupView(vesk::Session& session, const GroupCache* groups = nullptr)
      : session_(session), groups_(groups) {}
  std::vector<vesk::GroupRecord> groupsBelow(const std::string& parent) override;
  std::vector<vesk::Assignment> assignmentsOf(std::string_view group) override;
  std::vector<std::string> groupsOfClient(std::string_view client) override;
  const vesk::GroupRecord* knownGroup(const std::string& id) const override {
    return groups_ ? groups_->find(Value(id)) : nullptr;
  }

 private:
  vesk::Session& session_;
  const GroupCache* groups_;
};

/// The view of a group handler's caches, which it keeps up to date with the
/// changes it is told of; asks the server nothing.
class CachedGroupView : public GroupView {
 public:
  /// `onlyChanges`: a run that sends only changes reads it (see GroupView::onlyChanges);
  /// otherwise it stands in for the server in a run that sends nothing.
  CachedGroupView(GroupCache& groups, AssignmentCache& assignments, bool onlyChanges = true)
      : groups_(groups), assignments_(assignments), onlyChanges_(onlyChanges) {}
  std::vector<vesk::GroupRecord> groupsBelow(const std::string& parent) override;
  std::vector<vesk::Assignment> assignmentsOf(std::string_view group) override;
  std::vector<std::string> groupsOfClient(std::string_view client) override;
  const vesk::GroupRecord* knownGroup(const std::string& id) const override { return groups_.find(Value(id)); }
  bool onlyChanges() const override { return onlyChanges_; }
  void groupCreated(const vesk::GroupRecord& definition) override;
  void assigned(const vesk::Assignment& record) override { assignments_.append(record); }
  void unassigned(const std::string& groupId, std::string_view client) override {
    assignments_.remove(Value(groupId), Value(client));
  }

 private:
  GroupCache& groups_;
  AssignmentCache& assignments_;
  bool onlyChanges_;
};

}  // namespace vdc::grouphandling
