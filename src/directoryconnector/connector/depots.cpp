#include "directoryconnector/connector/depots.h"

#include <algorithm>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/connector/network.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::connector {

namespace {

// The address is parsed before the network, so that a client without a
// usable address is reported as such whatever the network says.
bool inNetwork(const Value& address, const Value& network) {
  const network::IpAddress parsed = network::parseAddress(address);
  return network::contains(network::parseNetwork(network), parsed);
}

// The depot's verdict for the address: a non-empty entry under its id in the
// mapping decides alone; otherwise the depot's own network does.
bool depotHolds(const vesk::HostRecord& depot, const Value& entry, const Value& address) {
  if (!entry.truthy()) return inNetwork(address, depot.networkAddress);
  if (!entry.isList()) {
    network::parseAddress(address);
    throw ValueFailure("The networks of depot " + depot.id.quotedText() + " must be a list, got " +
                       entry.quotedText());
  }
  for (const Value& network : entry.asList())
    if (inNetwork(address, network)) return true;
  return false;
}

vesk::Action assignmentAction(const std::string& clientId, const Value& depotId) {
  // A record without a usable id cannot be named in the assignment.
  if (!depotId.isString() || depotId.asString().empty())
    throw ValueFailure("The vesk server gave a depot without an id: " + depotId.quotedText());
  return vesk::depotAssignment(clientId, depotId);
}

}  // namespace

vesk::Action depotAssignment(const std::vector<vesk::HostRecord>& depots, const settings::DepotMapping& depotMapping,
                              const std::string& clientId, const ClientMapping& clientMapping, const ldap::Element& element) {
  const std::string& attribute =
      depotMapping.addressAttribute.empty() ? clientMapping.ipAddress : depotMapping.addressAttribute;
  if (!depotMapping.byNetwork) {
    logger().error("Depot mapping type {} unknown.", depotMapping.typeWritten);
    return {};
  }
  const ldap::SecretAttributes secrets = clientMapping.secrets();
  try {
    for (const vesk::HostRecord& depot : depots) {
      const Value& depotId = depot.id;
      // Read again for every depot, as a failed read is logged each time.
      const Value address = convertToStringIfNotNone(element, attribute, secrets);
      const Value entry = depotId.isString() ? depotMapping.networksOf(depotId.asString()) : Value();
      if (depotHolds(depot, entry, address)) return assignmentAction(clientId, depotId);
    }
  } catch (const ValueFailure& e) {
    logger().warning("Could not assign depot for client: {}", clientId);
    logger().debug("Value error during depot assignment ('{}'): {}", clientId, describeFailure(e));
  }
  return {};
}

void DepotStates::read() {
  read_ = true;
  const std::optional<std::string> refusal = vesk::forEachDepotState(session_, [&](const vesk::ConfigStateRecord& state) {
    const std::string* depot = state.singleText();
    // A record of several values, or of none, matches no assignment.
    if (!state.objectId.isString() || !depot) return;
    states_.emplace_back(texts_.keep(state.objectId.asString()), texts_.keep(*depot));
  });
  if (refusal) {
    logger().warning("The vesk server did not list the depots of its clients ({}); the depots are sent without "
                     "comparing them.",
                     *refusal);
    states_.clear();
  }
  std::stable_sort(states_.begin(), states_.end(),
                   [](const State& a, const State& b) { return a.first < b.first; });
}

bool DepotStates::holds(const vesk::Action& assignment) {
  const Value& params = assignment.params();
  const Value& client = params[1];
  const Value& depots = params[2];
  if (!client.isString() || !depots.isList() || depots.asList().size() != 1 || !depots[0].isString()) return false;
  if (!read_) read();
  const std::string& id = client.asString();
  const auto found = std::lower_bound(states_.begin(), states_.end(), id,
                                      [](const State& s, const std::string& key) { return s.first < key; });
  return found != states_.end() && found->first == id && found->second == depots[0].asString();
}

}  // namespace vdc::connector
