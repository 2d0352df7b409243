/*
 * Builds the JSON-RPC calls to the server and wraps them as Action objects. A builder puts the
 * positional params together and hands them to makeAction, which names the method through
 * methodName and forms the request with createJSONRPC. Builders for a host, a group or a single
 * assignment also attach the typed record, which the change log reads later instead of taking the
 * params apart. A one-time password travels twice, inside the params and as a field of the Action,
 * and masked() uses the second to decide whether the first must be hidden. Requests start with id
 * 1 until setId writes another number.
 */
#include "directoryconnector/vesk/actions.h"

#include "common/json.h"
#include "common/logging/constants.h"

namespace vdc::vesk {

namespace {

// Where `host_createVeskClient` takes the one-time password among its params.
constexpr std::size_t kCreationPasswordParam = 7;

// A one-time password is a secret only when it is a text with something in it.
std::string secretText(const Value& value) {
  // A null password gives an empty string here, which masked() reads as "nothing to hide".
  return value.isString() ? value.asString() : std::string();
}

// [attributes, filter]: the params of the get queries that select.
Value selection(Value attributes, Value filter) { return Value::list({std::move(attributes), std::move(filter)}); }

}  // namespace

// The record has to fit the method: Action::host() and Action::group() read it with std::get,
// which throws when the variant holds another type. The overload without a record leaves the
// variant at std::monostate, so holdsAssignment() is false for its calls.
Action makeAction(Method method, Value params, std::string oneTimePassword, Action::Record record) {
  return Action(method, createJSONRPC(methodName(method), std::move(params)), std::move(oneTimePassword),
                std::move(record));
}

Action makeAction(Method method, Value params, std::string oneTimePassword) {
  return makeAction(method, std::move(params), std::move(oneTimePassword), {});
}

std::string_view methodName(Method method) {
  switch (method) {
    case Method::BackendInfo: return "backend_info";
    case Method::BackendExit: return "backend_exit";
    case Method::HostGetIdents: return "host_getIdents";
    case Method::HostGetObjects: return "host_getObjects";
    case Method::HostCreateVeskClient: return "host_createVeskClient";
    case Method::HostInsertObject: return "host_insertObject";
    case Method::GroupGetObjects: return "group_getObjects";
    case Method::GroupInsertObject: return "group_insertObject";
    case Method::GroupDelete: return "group_delete";
    case Method::ObjectToGroupGetObjects: return "objectToGroup_getObjects";
    case Method::ObjectToGroupGetIdents: return "objectToGroup_getIdents";
    case Method::ObjectToGroupCreateObjects: return "objectToGroup_createObjects";
    case Method::ObjectToGroupDeleteObjects: return "objectToGroup_deleteObjects";
    case Method::ObjectToGroupDelete: return "objectToGroup_delete";
    case Method::ConfigStateCreate: return "configState_create";
    case Method::ConfigStateGetObjects: return "configState_getObjects";
  }
  // Reached only by a value outside the enumerators. A new enumerator needs its own case above, or
  // its requests would go out with "?" as the method.
  return "?";
}

bool isQuery(Method method) {
  switch (method) {
    case Method::BackendInfo:
    case Method::HostGetIdents:
    case Method::HostGetObjects:
    case Method::GroupGetObjects:
    case Method::ObjectToGroupGetObjects:
    case Method::ObjectToGroupGetIdents:
    case Method::ConfigStateGetObjects: return true;
    // A method not listed above counts as a change. A new method is therefore not taken as
    // repeatable until someone adds it to the list.
    default: return false;
  }
}

// Falsy arguments fall back to defaults, so an identifier of 0 becomes 1 just as a null one does,
// and null params become an empty list rather than null.
Value createJSONRPC(std::string_view method, Value params, Value identifier) {
  return Value::map({{"method", method},
                     {"id", identifier.truthy() ? identifier : Value(1)},
                     {"params", params.truthy() ? params : Value::newList()}});
}

std::string toWireJson(const Value& request) { return toJsonText(request); }

std::string toWireJson(const Action& action) { return toJsonText(action.request()); }

void Action::setId(std::int64_t id) { request_.mutableMap().set("id", id); }

// Without a password the result is the request itself, not a copy, so callers must not modify it.
// With one, the masking is done on a clone, because the request still has to go to the server with
// the real password.
Value Action::masked() const {
  if (oneTimePassword_.empty()) return request_;
  const Value hidden(logging::SECRET_REPLACEMENT_STRING);
  Value copy = request_.clone();
  Value params = copy["params"];  // the copy's own list
  switch (method_) {
    case Method::HostCreateVeskClient:
      params.mutableList()[kCreationPasswordParam] = hidden;
      break;
    case Method::HostInsertObject: {
      // This handle refers to the host map inside the clone, so setting the member shows in the
      // returned copy. It relies on clone() copying nested maps too; otherwise the mask would end
      // up in the request that is sent.
      Value host = params[0];
      host.mutableMap().set("oneTimePassword", hidden);
      break;
    }
    default:
      break;  // no other call carries one
  }
  return copy;
}

// ---- queries ---------------------------------------------------------------

Action backendInfo() { return makeAction(Method::BackendInfo, {}, {}); }

Action hostIdents() { return makeAction(Method::HostGetIdents, {}, {}); }

Action clientIdents() {
  return makeAction(Method::HostGetIdents, selection(Value::newList(), Value::map({{"type", "VeskClient"}})), {});
}

Action hostById(const std::string& id) {
  return makeAction(Method::HostGetObjects, selection(Value(), Value::map({{"id", id}})), {});
}

Action clientHosts(Value attributes) {
  return makeAction(Method::HostGetObjects, selection(std::move(attributes), Value::map({{"type", "VeskClient"}})),
                    {});
}

Action depotHosts() {
  return makeAction(Method::HostGetObjects,
                    selection(Value::list({"networkAddress"}), Value::map({{"type", "VeskDepotserver"}})), {});
}

Action allGroups() { return makeAction(Method::GroupGetObjects, {}, {}); }

Action groupById(const std::string& id) {
  return makeAction(Method::GroupGetObjects, selection(Value(), Value::map({{"id", id}})), {});
}

Action hostGroupsBelow(const std::string& parent) {
  return makeAction(Method::GroupGetObjects,
                    selection(Value::list({"id"}), Value::map({{"parentGroupId", parent}, {"type", "HostGroup"}})),
                    {});
}

Action allAssignments() { return makeAction(Method::ObjectToGroupGetObjects, {}, {}); }

Action assignmentsOfGroup(std::string_view group) {
  return makeAction(Method::ObjectToGroupGetObjects,
                    selection(Value::list({"objectId"}), Value::map({{"groupId", group}, {"groupType", "HostGroup"}})),
                    {});
}

Action assignmentIdentsOfClient(std::string_view client) {
  return makeAction(Method::ObjectToGroupGetIdents,
                    selection(Value::newList(), Value::map({{"objectId", client}, {"groupType", "HostGroup"}})), {});
}

namespace {
constexpr std::string_view kDepotConfig = "clientconfig.depot.id";
}  // namespace

Action depotStates() {
  return makeAction(Method::ConfigStateGetObjects,
                    selection(Value::list({"objectId", "values"}), Value::map({{"configId", kDepotConfig}})), {});
}

// ---- changes -----------------------------------------------------------------

Action clientCreation(const std::string& clientId, const ClientAttributes& a) {
  // The params are positional: id at 0, description at 2, notes at 3, hardware address at 4, IP
  // address at 5, inventory number at 6, a fixed time text at 9. The nulls hold places the
  // directory has no value for, and the one at index 7 is overwritten by the password below.
  // Adding or removing an entry before it means changing kCreationPasswordParam as well, since
  // masked() hides whatever stands at that index.
  Value params = Value::list({Value(clientId), Value(), a.description, a.notes, a.hardwareAddress, a.ipAddress,
                              a.inventoryNumber, Value(), Value(), Value("2000-01-01 00:00:00")});
  params.mutableList()[kCreationPasswordParam] = a.oneTimePassword;
  return makeAction(Method::HostCreateVeskClient, std::move(params), secretText(a.oneTimePassword));
}

Action hostUpdate(HostRecord host) {
  // The secret and the params are taken from the host before it is moved into the record; building
  // them after the move would read an emptied object. A host without the password field gives an
  // empty secret.
  std::string secret = host.hasField("oneTimePassword") ? secretText(host.field("oneTimePassword")) : std::string();
  Value params = Value::list({host.value()});
  return makeAction(Method::HostInsertObject, std::move(params), std::move(secret), std::move(host));
}

Action groupCreation(Value groupId, Value parentGroupId, Value description, Value notes) {
  GroupRecord definition =
      GroupRecord::hostGroup(std::move(groupId), std::move(parentGroupId), std::move(description), std::move(notes));
  // The params hold the definition's own map, so request and record describe the same group. This
  // must come before the move in the next statement.
  Value params = Value::list({definition.value()});
  return makeAction(Method::GroupInsertObject, std::move(params), {}, std::move(definition));
}

Action groupDeletion(std::string_view group) { return makeAction(Method::GroupDelete, Value::list({group}), {}); }

Action assignmentCreation(const std::string& groupId, const std::string& clientId) {
  Assignment record = Assignment::toHostGroup(groupId, clientId);
  Value params = Value::list({record.value()});
  return makeAction(Method::ObjectToGroupCreateObjects, std::move(params), {}, std::move(record));
}

Action assignmentCreations(Value records) {
  // The list of records is itself the single param, so two records a and b travel as [[a, b]]. No
  // record is attached, which is why holdsAssignment() is false for such a call and changeOf()
  // gives no change for it.
  return makeAction(Method::ObjectToGroupCreateObjects, Value::list({std::move(records)}), {});
}

Action assignmentDeletion(Assignment record) {
  Value params = Value::list({record.value()});
  return makeAction(Method::ObjectToGroupDeleteObjects, std::move(params), {}, std::move(record));
}

Action assignmentRemoval(Value groupId, std::string_view clientId) {
  // The order is group type, group, client. changeOf() reads the group at index 1 and the client
  // at index 2, so both places must change together.
  return makeAction(Method::ObjectToGroupDelete, Value::list({"HostGroup", std::move(groupId), Value(clientId)}), {});
}

Action depotAssignment(const std::string& clientId, Value depotId) {
  // The depot is wrapped in a list of its own as the third param, e.g. [config id, "pc1",
  // ["depot1"]]; changeOf() unwraps it again for display.
  return makeAction(Method::ConfigStateCreate,
                    Value::list({kDepotConfig, Value(clientId), Value::list({std::move(depotId)})}), {});
}

Action exitCall() { return makeAction(Method::BackendExit, {}, {}); }

}  // namespace vdc::vesk
