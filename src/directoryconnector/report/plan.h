// The plan of a synchronisation run: one JSON document for what a dry run
// would change and what a writing run changed, with the clean-up's safety
// rails' verdict. plan.schema.json describes it.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"
#include "directoryconnector/vesk/changes.h"

namespace vdc::report {

/// The plan's version; a change of its form that breaks a reader raises it.
inline constexpr int kPlanVersion = 1;

/// What the run is pointed at and how it treats its actions.
struct PlanHeader {
  std::string mode;  ///< "dry-run", "write" or "log-only"
  Value directory;   ///< {"address", "search_base", "filter"}
  Value server;      ///< {"address", "root_group"}
};

/// The verdict of the brake on mass clean-up and of the empty-search guard.
/// The guard against a sudden drop of the directory's entries (behaviour.max_entry_drop).
struct EntryDropVerdict {
  std::string limit;             ///< as written
  long entries = 0;              ///< the entries this run read
  long lastSuccessEntries = -1;  ///< those of the last successful run; -1: none known
  bool skips = false;            ///< fell by more than the limit: skipped
};

struct CleanupVerdict {
  std::string limit;             ///< behaviour.max_absent_clients as written; empty: none
  std::size_t wouldChange = 0;   ///< the absent clients the clean-up would change
  std::size_t assignments = 0;   ///< the assignments it would remove
  bool brakeSkips = false;       ///< more than the limit: skipped
  bool searchFoundNothing = false;
  bool guardSkips = false;       ///< the search found nothing: skipped
  /// With behaviour.max_entry_drop only.
  std::optional<EntryDropVerdict> entryDrop;
};

/// The plan document. `complete`: the run went through all its phases (a
/// failure or the brake leaves the changes made or planned until then).
std::string planJson(const PlanHeader& header, const std::vector<vesk::Change>& changes,
                     const std::optional<CleanupVerdict>& cleanup, bool complete);

}  // namespace vdc::report
