// Building actions and the single calls whose result the caller needs.
#pragma once

#include <set>
#include <string>

#include "common/value.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

using IdSet = std::set<std::string>;

/// {"method", "id", "params"} in that order; id 1 and [] unless given true values.
Value createJSONRPC(const std::string& method, Value params = {}, Value identifier = {});
/// The wire form of an action (", " and ": " separators, \uXXXX escapes).
std::string toWireJson(const Value& value);
/// The action or answer with one-time passwords shown as "***secret***".
Value maskSecrets(const Value& actionOrAnswer);

/// Sends an action and reads the body as a JSON object that has an `error`
/// member, whatever the HTTP status; fails naming the method otherwise.
/// Transport failures are raised again with the method in the message.
Value sendAction(Session& session, const Value& action);

Value getFromVesk(Session& session, const std::string& method, Value params = {});
void checkRootGroup(Session& session, const std::string& name);
void checkConnectionToVesk(const Value& connectionConfiguration, const std::string& rootGroup);
IdSet getIdsOfHostsInVesk(Session& session);
/// Underscores, unlike its neighbours: the name belongs to the later additions
/// of this module's public names and stays as it is.
IdSet get_vesk_clients(Session& session);
Value getHostFromVesk(Session& session, const std::string& clientId);
Value getClientGroupMapping(Session& session);
Value getGroupsFromVesk(Session& session);
Value get_depots(Session& session);

}  // namespace vdc::vesk
