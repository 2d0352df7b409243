// The record of one run for monitoring: what the run driver and the executor
// tell it while the run goes on, and how the run ended. The writers
// (report_files.h) turn it into the JSON report and the metrics file.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/report/plan.h"
#include "directoryconnector/vesk/changes.h"
#include "directoryconnector/vesk/executor.h"

namespace vdc::report {

/// At most this many refused actions are listed; the phases count them all.
inline constexpr std::size_t kListedRefusals = 100;

/// The exit status of a sync check (--check-sync) that found changes pending.
inline constexpr int kChangesPendingStatus = 3;

enum class Outcome { Finished, Failed, Interrupted, CleanupSkipped, Skipped };

/// "finished", "failed", "interrupted", "clean-up skipped", "skipped" (another run held the lock).
const char* outcomeName(Outcome outcome);

struct PhaseFigures {
  std::string name;
  long clientsCreated = 0;
  long clientsUpdated = 0;
  long groupActions = 0;
  long assignmentsRemoved = 0;
  long otherActions = 0;
  long refused = 0;
};

struct DirectoryFigures {
  long entries = 0;
  long references = 0;  // search references, which the run skips
};

/// The last successful synchronisation before this run, as an earlier run report holds it.
struct LastSuccess {
  std::string finished;  ///< when it ended, as the report writes times
  long entries = 0;      ///< the directory entries it read
};

/// A setting the command line replaced for the run.
struct OverriddenSetting {
  std::string setting;
  std::string value;
};

/// The read of an incremental run: "delta" (only the changed entries) or
/// "full", and why.
struct ReadKind {
  std::string kind;
  std::string reason;
};

struct FailureText {
  std::string kind;
  std::string message;
};

class RunReport {
 public:
  /// Starts the clocks. `mode`: "synchronisation", "dry run", "directory
  /// check", "server check" or "deletion".
  explicit RunReport(std::string mode);

  /// A phase that ended (also by a failure), with what its executor calls counted.
  void addPhase(const std::string& name, const vesk::ActionTally& tally);
  /// A refused action; only the first kListedRefusals are kept.
  void addRefused(vesk::Refusal refusal);
  /// The element stream as it is, counting the entries and references it hands on.
  Generator<ldap::Element> countElements(Generator<ldap::Element> elements);
  /// The brake or the empty-answer guard skipped the clean-up, for this reason.
  void cleanupSkipped(std::string reason);
  /// An incremental run's kind of read; other runs tell none.
  void directoryRead(ReadKind read) { read_ = std::move(read); }
  const std::optional<ReadKind>& read() const { return read_; }

  /// The last successful synchronisation before this run (from the previous
  /// report file), carried on by the report of a run that does not succeed.
  void setLastSuccess(std::optional<LastSuccess> last) { lastSuccess_ = std::move(last); }
  const std::optional<LastSuccess>& lastSuccess() const { return lastSuccess_; }
  /// The entries out of scope (directory.exclude), counted while the run
  /// goes on; the report keeps them, for it is written when the run is over.
  ldap::Exclusions& exclusions() { return exclusions_; }
  /// Null when there are none.
  const ldap::Exclusions* excluded() const { return exclusions_.empty() ? nullptr : &exclusions_; }
  /// The settings the command line replaced for this run.
  void setOverridden(std::vector<OverriddenSetting> overridden) { overridden_ = std::move(overridden); }
  const std::vector<OverriddenSetting>& overridden() const { return overridden_; }

  /// A synchronisation run begins its phases: from now on the report holds
  /// its plan, whose changes the executor tells the change log.
  void startPlan(PlanHeader header) { plan_ = std::move(header); }
  vesk::ChangeLog& changeLog() { return changes_; }
  /// The verdict of the clean-up's safety rails, once they have looked.
  void cleanupVerdict(CleanupVerdict verdict) { cleanupVerdict_ = std::move(verdict); }
  /// The run went through all its phases and its exit call.
  void planComplete() { planComplete_ = true; }

  /// Stops the clocks and reads how the run ended from `failure` (null: it
  /// returned with status 0) the way the start program turns it into the
  /// exit status; a pending Ctrl-C wins over any other end.
  void end(std::exception_ptr failure);
  /// Stops the clocks of a run mode that returned `status`: 0, 1 after the
  /// brake skipped the clean-up (see cleanupSkipped), or the sync check's
  /// kChangesPendingStatus, which is a finished check. A pending Ctrl-C wins.
  void endWithStatus(int status);

  const std::string& mode() const { return mode_; }
  std::chrono::system_clock::time_point started() const { return started_; }
  std::chrono::system_clock::time_point finished() const { return finished_; }
  double durationSeconds() const { return durationSeconds_; }
  int status() const { return status_; }
  Outcome outcome() const { return outcome_; }
  bool succeeded() const { return outcome_ == Outcome::Finished && status_ == 0; }
  const std::optional<FailureText>& failure() const { return failure_; }
  const DirectoryFigures& directory() const { return directory_; }
  std::uint64_t serverRequests() const { return serverRequests_; }
  /// The proxy that the server's requests go through, when one does (shown
  /// without "user:password@").
  void serverProxy(std::string url) { serverProxy_ = std::move(url); }
  const std::optional<std::string>& serverProxy() const { return serverProxy_; }
  const std::vector<PhaseFigures>& phases() const { return phases_; }
  const std::vector<vesk::Refusal>& refused() const { return refused_; }
  /// Set for a synchronisation run that began its phases.
  const std::optional<PlanHeader>& plan() const { return plan_; }
  const vesk::ChangeLog& changeLog() const { return changes_; }
  const std::optional<CleanupVerdict>& cleanupVerdict() const { return cleanupVerdict_; }
  bool planIsComplete() const { return planComplete_; }

 private:
  void stopClocks();
  void interruptWins();

  std::string mode_;
  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point startedSteady_;
  std::uint64_t requestsAtStart_;
  std::optional<std::string> serverProxy_;
  std::chrono::system_clock::time_point finished_;
  double durationSeconds_ = 0;
  int status_ = 0;
  Outcome outcome_ = Outcome::Finished;
  std::optional<FailureText> failure_;
  std::optional<std::string> cleanupRefusal_;
  DirectoryFigures directory_;
  std::optional<ReadKind> read_;
  std::uint64_t serverRequests_ = 0;
  std::vector<PhaseFigures> phases_;
  std::vector<vesk::Refusal> refused_;
  std::optional<LastSuccess> lastSuccess_;
  std::vector<OverriddenSetting> overridden_;
  ldap::Exclusions exclusions_;
  std::optional<PlanHeader> plan_;
  vesk::ChangeLog changes_;
  std::optional<CleanupVerdict> cleanupVerdict_;
  bool planComplete_ = false;
};

/// The element stream as it is, counting into `figures` the directory entries
/// and the search references it hands on. `figures` must outlive the stream.
Generator<ldap::Element> countElements(Generator<ldap::Element> elements, DirectoryFigures& figures);

}  // namespace vdc::report
