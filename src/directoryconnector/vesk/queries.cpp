#include "directoryconnector/vesk/queries.h"

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/vesk/jsonrpc.h"

namespace vdc::vesk {

namespace {

// The result of a query that answers with a list.
const List& listResult(const Value& result, const std::string& method) {
  if (!result.isList()) {
    throw TypeFailure(fmt::format("The vesk server answered {} with {} where a list was expected", quoteText(method),
                                  result.isNull() ? std::string("None") : maskSecrets(result).quotedText()));
  }
  return result.asList();
}

IdSet idSet(const Value& result, const std::string& method) {
  IdSet ids;
  for (const Value& id : listResult(result, method)) ids.insert(id.isString() ? id.asString() : id.plainText());
  return ids;
}

}  // namespace

Value getFromVesk(Session& session, const std::string& method, Value params) {
  const Value action = createJSONRPC(method, std::move(params));
  const Value answer = sendAction(session, action);
  if (logger().isEnabledFor(logging::TRACE)) {
    logger().trace("VESK content: {}", shownAnswer(maskSecrets(answer).quotedText(), action));
  }
  const Value error = answer["error"];
  if (error.truthy()) {
    logger().error("{}", failureMessage(error, action));
    throw Failure("Call to vesk failed!");
  }
  requireResult(answer, session, action);
  Value result = answer["result"];
  if (logger().isEnabledFor(logging::DEBUG)) {
    logger().debug("get_from_vesk {0}: {1}", method, shownAnswer(maskSecrets(result).plainText(), action));
  }
  return result;
}

void checkRootGroup(Session& session, const std::string& name) {
  const Value groups =
      getFromVesk(session, "group_getObjects", Value::list({Value(), Value::map({{"id", name}})}));
  if (!groups.truthy()) throw ValueFailure(fmt::format("Group with id {} not found in vesk.", quoteText(name)));
}

void checkConnectionToVesk(const Value& connectionConfiguration, const std::string& rootGroup) {
  const auto session = getSessionFromBranch(connectionConfiguration);
  checkRootGroup(*session, rootGroup);
  const Value info = getFromVesk(*session, "backend_info");
  if (!info.isMap() || !info.contains("veskVersion")) {
    throw KeyFailure("The answer of the vesk server to 'backend_info' has no 'veskVersion'");
  }
  logger().info("Connected to vesk service v{0}", info["veskVersion"]);
}

IdSet getIdsOfHostsInVesk(Session& session) {
  return idSet(getFromVesk(session, "host_getIdents"), "host_getIdents");
}

IdSet get_vesk_clients(Session& session) {
  const Value params = Value::list({Value::newList(), Value::map({{"type", "VeskClient"}})});
  return idSet(getFromVesk(session, "host_getIdents", params), "host_getIdents");
}

Value getHostFromVesk(Session& session, const std::string& clientId) {
  const Value hosts =
      getFromVesk(session, "host_getObjects", Value::list({Value(), Value::map({{"id", clientId}})}));
  const List& list = listResult(hosts, "host_getObjects");
  if (list.empty()) throw IndexFailure(fmt::format("Host with id {} not found in vesk.", quoteText(clientId)));
  return list.front();
}

Value getClientGroupMapping(Session& session) { return getFromVesk(session, "objectToGroup_getObjects"); }

Value getGroupsFromVesk(Session& session) { return getFromVesk(session, "group_getObjects"); }

Value get_depots(Session& session) {
  Value depots = getFromVesk(session, "host_getObjects",
                             Value::list({Value::list({"networkAddress"}), Value::map({{"type", "VeskDepotserver"}})}));
  listResult(depots, "host_getObjects");
  return depots;
}

}  // namespace vdc::vesk
