// The synchronisation run: the phases that mirror the directory onto the server.
#pragma once

#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/report/run_report.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

/// A run whose elements are only the entries changed since the last run.
/// Deletions do not show in such a read, so the clean-up of absent clients
/// and of empty groups waits for the next full read; only the former ids of
/// renamed entries are cleaned up, as a full read would.
struct DeltaScope {
  /// Whether the elements were the changes only; set by the element stream
  /// when it chooses its read, so read only after the first phase.
  bool active = false;
  /// Ids that renamed entries gave before and that no entry gives now.
  std::vector<std::string> formerIds;
  /// For the closing line of the log: what the read was.
  std::string description;
};

/// How a run that returned went.
struct SyncOutcome {
  /// Actions the server refused (and clients skipped as too long to send).
  long refused = 0;
  /// The process's exit status: 1 when the brake skipped the clean-up.
  int status = 0;
};

/// `search` is the run's directory search, for the group handlers' own
/// searches; `rootGroup` the behaviour's root group. A `report` gets the
/// phases, the refused actions, a skipped clean-up and the plan with its
/// changes. With `delta`, the elements are the changed entries only.
/// `checkSync`: a dry run that prints no report (the sync check).
/// `exclusions`: the entries out of scope (directory.exclude), counted as the
/// run meets them.
SyncOutcome runSynchronisation(const settings::Settings& settings, const ldap::DirectorySearch& search,
                               const std::string& rootGroup, bool exitOnError, ldap::Directory& directory,
                               Generator<ldap::Element> elements, report::RunReport* report = nullptr,
                               const DeltaScope* delta = nullptr, bool checkSync = false,
                               ldap::Exclusions* exclusions = nullptr);

}  // namespace vdc
