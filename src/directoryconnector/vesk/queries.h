// The single calls whose result the caller needs.
#pragma once

#include <set>
#include <string>

#include "common/value.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

using IdSet = std::set<std::string>;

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
