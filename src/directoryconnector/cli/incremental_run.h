// The synchronisation run with `directory.incremental`: only the entries
// changed since the last writing run are read and converted, and everything
// is read again after `full_read_every` hours, on the first run, and whenever
// the state cannot vouch for a read of the changes. The clean-up of clients
// that left the directory runs only on full reads.
#pragma once

#include <chrono>
#include <string>

#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/report/run_report.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

struct IncrementalRun {
  /// `state_file`; empty: no state, so every run reads everything.
  std::string stateFile;
  /// `directory.full_read_every`.
  std::chrono::milliseconds fullReadEvery{std::chrono::hours(24)};
  /// incremental::fingerprint() of the run's settings tree.
  std::string fingerprint;
  /// The directory's address, the identity of a server that shows none.
  std::string address;
};

/// Chooses the read, runs the synchronisation over it and, when the run
/// writes, is no dry run and had nothing refused, replaces the state file.
SyncOutcome runIncrementalSynchronisation(const settings::Settings& settings, const IncrementalRun& incremental,
                                          const ldap::DirectorySearch& search, const std::string& rootGroup,
                                          bool exitOnError, ldap::DirectoryConnection& connection,
                                          settings::ComputerAttributes attributes, report::RunReport* report);

}  // namespace vdc
