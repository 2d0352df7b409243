/*
 * Adds up what a run did and logs it at NOTICE, one line for a phase that sent something and a
 * closing line from the destructor. Phase tallies arrive through endPhase, which adds them to a
 * running total and to the report when one is attached. Entries are counted in one place, the
 * report or the summary itself. The report and the exclusions are borrowed pointers read at
 * destruction, so both must outlive the summary.
 */
#include "directoryconnector/cli/run_summary.h"

#include <exception>

#include "common/format.h"
#include "common/logging/logging.h"

namespace vdc {

RunSummary::RunSummary(bool writeChanges, bool dryRun, report::RunReport* report, bool quietReport)
    : writeChanges_(writeChanges),
      dryRun_(dryRun),
      start_(std::chrono::steady_clock::now()),
      uncaughtAtStart_(std::uncaught_exceptions()),
      report_(report),
      quietReport_(quietReport) {}

RunSummary::~RunSummary() {
  // A summary that cannot be logged must not turn an orderly end into a crash.
  try {
    // More exceptions in flight than at construction means this object is being destroyed by
    // unwinding; a summary created during an earlier unwinding is not misread as ended early.
    logger().notice("{}", closingLine(std::uncaught_exceptions() > uncaughtAtStart_));
  } catch (...) {
  }
}

void RunSummary::endPhase(const std::string& name, const vesk::ActionTally& tally) noexcept {
  // Added first, so the closing line still counts the phase when the report or the logger throws
  // below.
  total_ += tally;
  try {
    if (report_) report_->addPhase(name, tally);
    if (!tally.sentAny()) return;
    logger().notice("Phase {}: {}.", name, tally.describe());
  } catch (...) {
  }
}

Generator<ldap::Element> RunSummary::countEntries(Generator<ldap::Element> elements) {
  // One count of the run's entries: the report's when there is one.
  if (report_) return report_->countElements(std::move(elements));
  return report::countElements(std::move(elements), directory_);
}

long RunSummary::entriesRead() const { return report_ ? report_->directory().entries : directory_.entries; }

std::string RunSummary::closingLine(bool endedEarly) const {
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string title = "Run summary";
  // With both flags the title reads "Run summary (dry run, ended early)"; with one, no comma.
  if (dryRun_ || endedEarly)
    title += fmt::format(" ({}{}{})", dryRun_ ? "dry run" : "", dryRun_ && endedEarly ? ", " : "",
                         endedEarly ? "ended early" : "");
  std::string counts;
  // Tested before writeChanges_, so a dry run with writing off is described as a dry run.
  if (dryRun_ && quietReport_) {
    // The sync check prints no report: its actions are only counted.
    counts = fmt::format("nothing sent; {} actions would be sent", total_.unsent);
  } else if (dryRun_) {
    counts = fmt::format("nothing sent; {} actions listed on standard output", total_.unsent);
  } else if (!writeChanges_) {
    counts = fmt::format("nothing sent, writing is off (behaviour.write_changes_to_vesk); {} actions only logged",
                         total_.unsent);
  } else {
    counts = total_.describe();
  }
  const std::string read = read_.empty() ? "" : " (" + read_ + ")";
  std::string excluded;
  if (exclusions_) excluded = fmt::format(" (left out by directory.exclude: {})", exclusions_->describe());
  return fmt::format("{}: directory entries read {}{}{}, {}, {:.1f} s.", title, entriesRead(), read, excluded,
                     counts,
                     seconds);
}

}  // namespace vdc
