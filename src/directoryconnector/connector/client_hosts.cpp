#include "directoryconnector/connector/client_hosts.h"

#include <algorithm>

#include "common/json.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::connector {

ClientHosts::ClientHosts(vesk::Session& session, const ClientMapping& mapping)
    : session_(session), mapping_(mapping), fields_(mapping.comparedFields()) {}

void ClientHosts::read() {
  read_ = true;
  Value attributes = Value::newList();
  for (std::string_view field : fields_) attributes.mutableList().emplace_back(field);
  vesk::forEachClientHost(session_, attributes, [&](Value host) {
    const Value id = host.get("id");
    if (!id.isString()) return;
    Value members = Value::newList();
    for (std::string_view field : fields_) {
      const Value* member = host.isMap() ? host.asMap().find(field) : nullptr;
      if (!member) {
        members = Value();
        break;
      }
      members.mutableList().push_back(*member);
    }
    const std::string_view text = members.isNull() ? std::string_view() : texts_.keep(toJsonText(members));
    hosts_.push_back({texts_.keep(id.asString()), text});
  });
  // The first object of an id counts, as for the query by id.
  std::stable_sort(hosts_.begin(), hosts_.end(), byId);
}

Value ClientHosts::comparedMembers(const std::string& clientId) const {
  const auto found = std::lower_bound(hosts_.begin(), hosts_.end(), Host{clientId, {}}, byId);
  if (found == hosts_.end() || found->id != clientId || found->members.empty()) return {};
  const Value values = parseJson(found->members);
  Value members = Value::newMap();
  for (std::size_t i = 0; i < fields_.size(); ++i) members.mutableMap().set(fields_[i], values[i]);
  return members;
}

vesk::Action ClientHosts::updateAction(const std::string& clientId, const Value& element) {
  if (!read_) read();
  Value members = comparedMembers(clientId);
  if (members.isNull() || differsFromElement(members, element, mapping_))
    return getClientUpdateAction(session_, clientId, element, mapping_);
  // Unchanged: the comparison's messages, with the values the server holds.
  return clientUpdateAction(std::move(members), clientId, element, mapping_);
}

}  // namespace vdc::connector
