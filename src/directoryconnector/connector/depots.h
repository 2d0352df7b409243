// Putting a client on the vesk depot whose network holds its address.
#pragma once

#include <string>

#include "common/value.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/vesk/actions.h"

namespace vdc::connector {

/// The depot assignment of the client to the first depot (in the server's
/// order) whose networks hold the client's address, or the empty entry. The
/// networks of a depot are the list under its id in the depot mapping when
/// that is non-empty, else the depot's own
/// `networkAddress`. An invalid address or network ends the search for this
/// client with a warning; a mapping type other than "network" is an error for
/// every client. Neither ends the run.
vesk::Action depotAssignment(const std::vector<vesk::HostRecord>& depots, const settings::DepotMapping& depotMapping,
                              const std::string& clientId, const ClientMapping& clientMapping, const ldap::Element& element);

}  // namespace vdc::connector
