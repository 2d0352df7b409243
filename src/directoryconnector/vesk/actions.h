// The calls the connector makes to the vesk server, defined once: the methods
// it uses, one builder for each call, and the request object each becomes.
// A call that carries a one-time password holds it as a field of its own, so
// that logs, failure messages and the dry-run report hide it without
// searching the request for it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/value.h"
#include "directoryconnector/vesk/records.h"

namespace vdc::vesk {

/// The server's methods that the connector calls.
enum class Method {
  BackendInfo,
  BackendExit,
  HostGetIdents,
  HostGetObjects,
  HostCreateVeskClient,
  HostInsertObject,
  GroupGetObjects,
  GroupInsertObject,
  GroupDelete,
  ObjectToGroupGetObjects,
  ObjectToGroupGetIdents,
  ObjectToGroupCreateObjects,
  ObjectToGroupDeleteObjects,
  ObjectToGroupDelete,
  ConfigStateCreate,
  ConfigStateGetObjects,
};

/// The method's name on the wire, e.g. "host_createVeskClient".
std::string_view methodName(Method method);
/// Whether the method only reads the server, so that a call of it may reach
/// the server twice without harm.
bool isQuery(Method method);

/// The request object of a call: {"method", "id", "params"} in that order; id 1
/// and [] unless given true values. The builders below make theirs with it;
/// tests and the fuzz targets build requests of any method name with it.
Value createJSONRPC(std::string_view method, Value params = {}, Value identifier = {});

/// The wire form of a request object (", " and ": " separators, \uXXXX escapes).
std::string toWireJson(const Value& request);

/// What a producer knows of the change a call makes that the call itself
/// does not show; the change log (changes.h) reads it.
struct ChangeNote {
  /// The call restates what the server holds already (an assignment it has,
  /// sent again because the run sends everything): it changes nothing.
  bool restates = false;
  /// Why the change is made, in the operator's words ("not in the directory").
  std::string reason;
  /// A host update: the compared fields that it changes, with the values the
  /// server held before (a map, in the order compared).
  Value previous;

  static ChangeNote restating() { return {true, {}, {}}; }
  static ChangeNote because(std::string why) { return {false, std::move(why), {}}; }
  static ChangeNote updating(Value before) { return {false, {}, std::move(before)}; }
};

/// One call to the server, as a builder below made it. A default-constructed
/// Action is the empty entry of an action stream, which every consumer skips.
/// Copies share the request object, so the number the executor writes into
/// it is seen through every copy.
class Action {
 public:
  Action() = default;

  /// Whether this is the empty entry.
  bool isNull() const { return request_.isNull(); }
  /// REQUIRES: !isNull().
  Method method() const { return method_; }
  std::string_view name() const { return methodName(method_); }

  /// The request object; null for the empty entry.
  const Value& request() const { return request_; }
  /// A member of the request object ("method", "id", "params").
  const Value& operator[](std::string_view member) const { return request_[member]; }
  const Value& params() const { return request_["params"]; }

  /// Whether the call carries one assignment record (objectToGroup_createObjects
  /// or _deleteObjects of one record), which assignment() gives.
  bool holdsAssignment() const { return std::holds_alternative<Assignment>(record_); }
  /// REQUIRES: holdsAssignment().
  const Assignment& assignment() const { return std::get<Assignment>(record_); }
  /// The definition a `group_insertObject` creates. REQUIRES: that method.
  const GroupRecord& group() const { return std::get<GroupRecord>(record_); }
  /// The host a `host_insertObject` stores. REQUIRES: that method.
  const HostRecord& host() const { return std::get<HostRecord>(record_); }

  /// The executor's number for the call, written into the request.
  void setId(std::int64_t id);
  /// That number (1 until the executor numbers the call).
  std::int64_t id() const { return request_["id"].asInt(); }

  /// The one-time password the call carries, as written; empty when none.
  const std::string& oneTimePassword() const { return oneTimePassword_; }
  /// The request with the one-time password shown as "***secret***": the
  /// form in which logs and the dry-run report show a call.
  Value masked() const;

  /// The producer's note on the change, or null when it gave none.
  const ChangeNote* note() const { return note_.get(); }
  /// Attaches a note (shared by the copies made from now on).
  Action& withNote(ChangeNote note) {
    note_ = std::make_shared<const ChangeNote>(std::move(note));
    return *this;
  }

 private:
  using Record = std::variant<std::monostate, Assignment, GroupRecord, HostRecord>;
  friend Action makeAction(Method method, Value params, std::string oneTimePassword);
  friend Action makeAction(Method method, Value params, std::string oneTimePassword, Record record);
  Action(Method method, Value request, std::string oneTimePassword, Record record)
      : method_(method),
        request_(std::move(request)),
        oneTimePassword_(std::move(oneTimePassword)),
        record_(std::move(record)) {}

  Method method_ = Method::BackendExit;
  Value request_;
  std::string oneTimePassword_;
  /// The record the call carries as its one param, the same map as in the request.
  Record record_;
  std::shared_ptr<const ChangeNote> note_;
};

/// The wire form of a call.
std::string toWireJson(const Action& action);

// ---- queries ---------------------------------------------------------------

/// `backend_info`: the server's version.
Action backendInfo();
/// `host_getIdents` of every host.
Action hostIdents();
/// `host_getIdents` of the clients.
Action clientIdents();
/// `host_getObjects` of the host with that id, every member.
Action hostById(const std::string& id);
/// `host_getObjects` of the clients, with the named members (and `id`, `type`).
Action clientHosts(Value attributes);
/// `host_getObjects` of the depots, with their networks.
Action depotHosts();
/// `group_getObjects` of every group.
Action allGroups();
/// `group_getObjects` of the group with that id.
Action groupById(const std::string& id);
/// `group_getObjects` of the host groups directly below a group, with their ids.
Action hostGroupsBelow(const std::string& parent);
/// `objectToGroup_getObjects` of every assignment.
Action allAssignments();
/// `objectToGroup_getObjects` of the host-group assignments of a group, with the clients' ids.
Action assignmentsOfGroup(std::string_view group);
/// `objectToGroup_getIdents` of a client's host-group assignments.
Action assignmentIdentsOfClient(std::string_view client);
/// `configState_getObjects`: every client's depot assignment
/// ("clientconfig.depot.id"), with `objectId` and `values`.
Action depotStates();

// ---- changes -----------------------------------------------------------------

/// What a new client gets from the directory: texts, or null where the
/// directory gives nothing.
struct ClientAttributes {
  Value description;
  Value notes;
  Value hardwareAddress;
  Value ipAddress;
  Value inventoryNumber;
  Value oneTimePassword;
};

/// `host_createVeskClient`.
Action clientCreation(const std::string& clientId, const ClientAttributes& attributes);
/// `host_insertObject` storing the host object as given (its `oneTimePassword` is the call's secret).
Action hostUpdate(HostRecord host);
/// `group_insertObject` of a host group, its definition made of the values as given.
Action groupCreation(Value groupId, Value parentGroupId, Value description, Value notes);
/// `group_delete`.
Action groupDeletion(std::string_view group);
/// `objectToGroup_createObjects` assigning the client to the host group.
Action assignmentCreation(const std::string& groupId, const std::string& clientId);
/// `objectToGroup_createObjects` with a list of records (as the assignments
/// of assignmentCreation hold them), all assigned in one call.
Action assignmentCreations(Value records);
/// `objectToGroup_deleteObjects` removing the assignment that the record, as
/// the server gave it, describes.
Action assignmentDeletion(Assignment record);
/// `objectToGroup_delete` removing the client's assignment to the host group.
Action assignmentRemoval(Value groupId, std::string_view clientId);
/// `configState_create` putting the client on the depot.
Action depotAssignment(const std::string& clientId, Value depotId);
/// `backend_exit`, the last call of a run.
Action exitCall();

}  // namespace vdc::vesk
