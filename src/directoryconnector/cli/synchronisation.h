// The synchronisation run: the phases that mirror the directory onto the server.
#pragma once

#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/search.h"

namespace vdc {

/// `settings` is the whole settings tree (the shared map, not a copy); its
/// behaviour branch loses `group_handling`. `search` is the run's directory
/// search, for the group handlers' own searches.
void runSynchronisation(const Value& settings, const ldap::DirectorySearch& search, const std::string& rootGroup,
                        bool exitOnError, ldap::Directory& directory, Generator<Value> elements);

}  // namespace vdc
