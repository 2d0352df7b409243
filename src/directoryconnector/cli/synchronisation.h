// The synchronisation run: the phases that mirror the directory onto the server.
#pragma once

#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/connection.h"

namespace vdc {

/// `settings` is the whole settings tree (the shared map, not a copy).
void runSynchronisation(const Value& settings, const std::string& rootGroup, bool exitOnError,
                        ldap::DirectoryConnection& connection, Generator<Value> elements);

}  // namespace vdc
