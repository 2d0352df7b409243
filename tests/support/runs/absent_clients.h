// The clean-up of absent clients as a group handler offers it, asked the way
// the run asks.
#pragma once

#include <exception>

#include "common/failures.h"
#include "directoryconnector/grouphandling/handler.h"

namespace vdc::test {

/// Ignore lists that fail when read: for a clean-up that must not read them.
inline settings::Setting<settings::IgnoreLists> unreadableIgnoreLists() {
  return settings::Setting<settings::IgnoreLists>::failed(
      std::make_exception_ptr(TypeFailure("the ignore lists are not read")));
}

/// The handler's clean-up of the server's clients that are `unmatched`, with
/// the two switches as given.
inline grouphandling::AbsentClientCleanup absentClientCleanup(
    grouphandling::BaseGroupHandler& handler, const vesk::IdSet& serverClients, const vesk::IdSet& unmatched,
    bool groupNotInDirectory, bool overrideRootDir,
    const settings::Setting<settings::IgnoreLists>& ignore = unreadableIgnoreLists()) {
  return handler.absentClientCleanup({.serverClients = serverClients,
                                      .unmatchedHosts = unmatched,
                                      .groupNotInDirectory = groupNotInDirectory,
                                      .overrideRootDir = overrideRootDir,
                                      .clientsToIgnore = ignore});
}

}  // namespace vdc::test
