#include "directoryconnector/connector/client_hosts.h"

#include "directoryconnector/vesk/queries.h"

namespace vdc::connector {

Value ClientHosts::take(const std::string& clientId) {
  if (!read_) {
    read_ = true;
    Value hosts = vesk::getClientHostsFromVesk(session_);
    hosts_.reserve(hosts.asList().size());
    // The first object of an id counts, as for the query by id.
    for (Value& host : hosts.mutableList()) {
      const Value id = host.get("id");
      if (id.isString()) hosts_.try_emplace(id.asString(), std::move(host));
    }
  }
  const auto found = hosts_.find(clientId);
  if (found == hosts_.end()) return vesk::getHostFromVesk(session_, clientId);
  Value host = std::move(found->second);
  hosts_.erase(found);
  return host;
}

}  // namespace vdc::connector
