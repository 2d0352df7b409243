// The synchronisation run: the phases that mirror the directory onto the server.
#pragma once

#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/report/run_report.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

/// `search` is the run's directory search, for the group handlers' own
/// searches; `rootGroup` the behaviour's root group. A `report` gets the
/// phases, the refused actions, a skipped clean-up and the plan with its
/// changes. `checkSync`: a dry run that prints no report (the sync check).
void runSynchronisation(const settings::Settings& settings, const ldap::DirectorySearch& search,
                        const std::string& rootGroup, bool exitOnError, ldap::Directory& directory,
                        Generator<Value> elements, report::RunReport* report = nullptr, bool checkSync = false);

}  // namespace vdc
