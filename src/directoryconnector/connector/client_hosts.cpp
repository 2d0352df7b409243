#include "directoryconnector/connector/client_hosts.h"

#include <algorithm>

#include "common/json.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::connector {

ClientHosts::ClientHosts(vesk::Session& session, const ClientMapping& mapping)
    : session_(session), mapping_(mapping), fields_(mapping.comparedFields()) {}

void ClientHosts::read() {
  read_ = true;
  vesk::forEachClientHost(session_, Value(), [&](const vesk::HostRecord& host) {
    if (!host.id.isString()) return;
    bool complete = host.value().isMap();
    for (std::string_view field : fields_) complete = complete && host.hasField(field);
    const std::string_view text = complete ? texts_.keep(toJsonText(host.value())) : std::string_view();
    hosts_.push_back({texts_.keep(host.id.asString()), text});
  });
  // The first object of an id counts, as for the query by id.
  std::stable_sort(hosts_.begin(), hosts_.end(), byId);
}

std::optional<vesk::HostRecord> ClientHosts::host(const std::string& clientId) const {
  const auto found = std::lower_bound(hosts_.begin(), hosts_.end(), Host{clientId, {}}, byId);
  if (found == hosts_.end() || found->id != clientId || found->object.empty()) return std::nullopt;
  return vesk::HostRecord::fromServer(parseJson(found->object));
}

vesk::Action ClientHosts::updateAction(const std::string& clientId, const ldap::Element& element) {
  if (!read_) read();
  std::optional<vesk::HostRecord> known = host(clientId);
  if (!known) return getClientUpdateAction(session_, clientId, element, mapping_);
  return clientUpdateAction(std::move(*known), clientId, element, mapping_);
}

bool ClientHosts::upToDate(const std::string& clientId, const ldap::Element& element) {
  if (!read_) read();
  const std::optional<vesk::HostRecord> known = host(clientId);
  return known && !differsFromElement(*known, element, mapping_);
}

}  // namespace vdc::connector
