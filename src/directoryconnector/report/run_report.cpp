/*
 * Gathers the figures of a run while it goes on and settles on one status, outcome and failure
 * when it ends. The constructor takes the starting marks, and end or endWithStatus closes the
 * record against them. Both stop the clocks first and let a pending interrupt override the result
 * last.
 */
#include "directoryconnector/report/run_report.h"

#include "common/failures.h"
#include "common/interrupt.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::report {

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Finished: return "finished";
    case Outcome::Failed: return "failed";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::CleanupSkipped: return "clean-up skipped";
    case Outcome::Skipped: return "skipped";
  }
  return "failed";
}

RunReport::RunReport(std::string mode)
    : mode_(std::move(mode)),
      started_(std::chrono::system_clock::now()),
      startedSteady_(std::chrono::steady_clock::now()),
      requestsAtStart_(vesk::requestsSent()) {}

void RunReport::addPhase(const std::string& name, const vesk::ActionTally& tally) {
  phases_.push_back({.name = name,
                     .clientsCreated = tally.created,
                     .clientsUpdated = tally.updated,
                     .groupActions = tally.groupActions,
                     .assignmentsRemoved = tally.unassigned,
                     .otherActions = tally.other,
                     .refused = tally.refused});
}

void RunReport::addRefused(vesk::Refusal refusal) {
  // With 130 refusals the first 100 are kept; the full number comes from the tallies given to
  // addPhase.
  if (refused_.size() < kListedRefusals) refused_.push_back(std::move(refusal));
}

Generator<ldap::Element> RunReport::countElements(Generator<ldap::Element> elements) {
  // The qualified name is needed, since this member hides the free function. The stream counts
  // into directory_ by reference, so the report must outlive it.
  return report::countElements(std::move(elements), directory_);
}

void RunReport::cleanupSkipped(std::string reason) { cleanupRefusal_ = std::move(reason); }

void RunReport::stopClocks() {
  finished_ = std::chrono::system_clock::now();
  // The steady clock measures the length, so a change of the system time during the run does not
  // distort it.
  durationSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedSteady_).count();
  // The counter runs on across reports: 40 at the start and 65 now make 25 requests.
  serverRequests_ = vesk::requestsSent() - requestsAtStart_;
}

void RunReport::endWithStatus(int status) {
  stopClocks();
  status_ = status;
  failure_.reset();
  // A skipped clean-up decides the outcome whatever the status, even 0.
  if (cleanupRefusal_) {
    outcome_ = Outcome::CleanupSkipped;
    failure_ = FailureText{"CleanupSkipped", *cleanupRefusal_};
  } else {
    // The sync check's "changes pending" is a finished check.
    outcome_ = status == 0 || status == kChangesPendingStatus ? Outcome::Finished : Outcome::Failed;
  }
  interruptWins();
}

void RunReport::end(std::exception_ptr failure) {
  if (!failure) return endWithStatus(0);
  stopClocks();
  status_ = 1;
  outcome_ = Outcome::Failed;
  failure_.reset();
  // Rethrowing lets the handlers sort the failure by type. They are tried from top to bottom, so
  // the special ends must stand before the general ones.
  try {
    std::rethrow_exception(failure);
  } catch (const Interrupted&) {
    outcome_ = Outcome::Interrupted;
  } catch (const RunSkipped& skipped) {
    outcome_ = Outcome::Skipped;
    failure_ = FailureText{skipped.kind(), skipped.what()};
  } catch (const Failure& f) {
    failure_ = FailureText{f.kind(), f.what()};
  } catch (const std::exception& e) {
    failure_ = FailureText{"Exception", e.what()};
  } catch (...) {
    failure_ = FailureText{"Exception", "unknown failure"};
  }
  interruptWins();
}

void RunReport::interruptWins() {
  // As in the start program: a failure raised while an interrupt was pending
  // is the interrupt's doing.
  if (interruptRequested()) {
    status_ = 1;
    outcome_ = Outcome::Interrupted;
    failure_.reset();
  }
}

Generator<ldap::Element> countElements(Generator<ldap::Element> elements, DirectoryFigures& figures) {
  for (ldap::Element& element : elements) {
    // Counted as the consumer pulls, and before the move: elements never pulled are not counted.
    if (element.isReference)
      ++figures.references;
    else
      ++figures.entries;
    co_yield std::move(element);
  }
}

}  // namespace vdc::report
