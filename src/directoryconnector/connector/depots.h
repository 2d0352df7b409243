// Putting a client on the vesk depot whose network holds its address.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_arena.h"
#include "common/value.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/session.h"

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

/// The depots the server holds for its clients, so that a run that sends only
/// changes leaves out an assignment the server has already. Read whole with
/// one query at the first question and kept compactly. A server that refuses
/// the query is warned about once; every assignment then counts as new.
class DepotStates {
 public:
  explicit DepotStates(vesk::Session& session) : session_(session) {}

  /// Whether the server holds the depot that the assignment (a
  /// depotAssignment action) sets, for its client.
  bool holds(const vesk::Action& assignment);

 private:
  void read();

  using State = std::pair<std::string_view, std::string_view>;  // client, depot
  vesk::Session& session_;
  bool read_ = false;
  TextArena texts_;
  std::vector<State> states_;  // by client
};

}  // namespace vdc::connector
