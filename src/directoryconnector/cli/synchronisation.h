// The synchronisation run: the phases that mirror the directory onto the server.
#pragma once

#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/report/run_report.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

/// `search` is the run's directory search, for the group handlers' own
/// searches; `rootGroup` the behaviour's root group. A `report` gets the
/// phases, the refused actions and a skipped clean-up. `exclusions`: the
/// entries out of scope (directory.exclude), counted as the run meets them.
void runSynchronisation(const settings::Settings& settings, const ldap::DirectorySearch& search,
                        const std::string& rootGroup, bool exitOnError, ldap::Directory& directory,
                        Generator<Value> elements, report::RunReport* report = nullptr,
                        ldap::Exclusions* exclusions = nullptr);

}  // namespace vdc
