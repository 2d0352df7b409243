// The run summary in the log: at NOTICE one line for each phase that sent
// the server anything (an action accepted or refused) and one closing line
// for the run with the number of directory entries read, so that the log
// file at its default level shows what each scheduled run did.
#pragma once

#include <chrono>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/report/run_report.h"
#include "directoryconnector/vesk/executor.h"

namespace vdc {

class RunSummary {
 public:
  /// Starts the clock of the run. With a report, each phase and each refused
  /// action is added to it too.
  /// `quietReport`: a dry run that prints no report (the sync check).
  RunSummary(bool writeChanges, bool dryRun, report::RunReport* report = nullptr, bool quietReport = false);
  /// Logs the closing line; a run that a failure, an interrupt or the
  /// clean-up brake ends says that it ended early.
  ~RunSummary();
  RunSummary(const RunSummary&) = delete;
  RunSummary& operator=(const RunSummary&) = delete;

  /// Runs one phase: `send(tally)` hands its stream to the executor, which
  /// counts into the tally. The phase's line is logged afterwards, also
  /// when a failure ends the phase.
  template <typename Send>
  void phase(const std::string& name, Send&& send) {
    vesk::ActionTally tally;
    if (report_) tally.onRefused = [this](vesk::Refusal refusal) { report_->addRefused(std::move(refusal)); };
    tally.phase = name;
    tally.changes = &changes();
    tally.quietReport = quietReport_;
    PhaseRecord record{*this, name, tally};
    send(tally);
  }

  /// The element stream as it is, counting the directory entries it hands on
  /// (search references are no entries) in the run report when the summary
  /// has one, else in the summary. The summary must outlive it.
  Generator<ldap::Element> countEntries(Generator<ldap::Element> elements);
  /// The entries out of scope (directory.exclude), named in the closing line; may be null.
  void setExclusions(const ldap::Exclusions* exclusions) { exclusions_ = exclusions; }
  /// The directory entries counted so far.
  long entriesRead() const;
  /// The actions refused so far.
  long refused() const { return total_.refused; }
  /// What kind of read the run made, for the closing line ("delta read: ...").
  void describeRead(std::string description) { read_ = std::move(description); }

  /// The change log of the run: the report's when there is one.
  vesk::ChangeLog& changes() { return report_ ? report_->changeLog() : changes_; }

  /// The closing line as it would be logged now.
  std::string closingLine(bool endedEarly) const;

 private:
  struct PhaseRecord {
    RunSummary& summary;
    const std::string& name;
    vesk::ActionTally& tally;
    ~PhaseRecord() { summary.endPhase(name, tally); }
  };
  void endPhase(const std::string& name, const vesk::ActionTally& tally) noexcept;

  bool writeChanges_;
  bool dryRun_;
  std::chrono::steady_clock::time_point start_;
  int uncaughtAtStart_;
  vesk::ActionTally total_;
  report::DirectoryFigures directory_;
  std::string read_;
  report::RunReport* report_;
  const ldap::Exclusions* exclusions_ = nullptr;
  bool quietReport_;
  vesk::ChangeLog changes_{false};
};

}  // namespace vdc
