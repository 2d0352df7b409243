// The synchronisation run: one server session, then the phases in a fixed
// order, each an action stream handed to the executor, and the exit call.
#include "directoryconnector/cli/synchronisation.h"

#include <iostream>
#include <memory>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/run_summary.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/grouphandling/cleanup.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/grouphandling/ucsatschool.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

namespace {

void sendExitCall(vesk::Session& session) {
  // The answer to the exit call is not read.
  vesk::sendWithoutAnswer(session, vesk::exitCall());
}

std::unique_ptr<grouphandling::BaseGroupHandler> createGroupHandler(
    const settings::GroupStrategy& strategy, const settings::BehaviourSettings& behaviour,
    const connector::ConversionOptions& options, const ldap::DirectorySearch& search, const std::string& rootGroup,
    vesk::Session& session, ldap::Directory& directory) {
  if (strategy.handler == settings::GroupStrategy::Handler::UcsAtSchool) {
    logger().info("Configured for handling groups in UCS@school-style.");
    return std::make_unique<grouphandling::UCSatSchoolGroupHandler>(rootGroup, session, directory, search,
                                                                    behaviour.schoolPlacement, options.exclusions);
  }
  return std::make_unique<grouphandling::DNbasedGroupHandler>(rootGroup, session, &directory,
                                                              options.groupDescription);
}

Generator<vesk::Action> countCreations(Generator<vesk::Action> actions, std::size_t& created) {
  for (vesk::Action& action : actions) {
    if (!action.isNull() && action.method() == vesk::Method::HostCreateVeskClient) ++created;
    co_yield std::move(action);
  }
}

/// Why the clean-up must not run because the directory shows far fewer
/// entries than the last successful run read (a broken read, not a mass
/// retirement); empty when it may run.
std::string entryDropRefusal(const settings::BehaviourSettings& behaviour, long entries,
                             const report::RunReport* report) {
  const settings::EntryDropLimit& limit = behaviour.maxEntryDrop.get();
  if (!limit.isSet() || !report || !report->lastSuccess()) return {};
  const report::LastSuccess& last = *report->lastSuccess();
  if (!limit.isExceededBy(entries, last.entries)) return {};
  const double fell = 100.0 * static_cast<double>(last.entries - entries) / static_cast<double>(last.entries);
  return fmt::format(
      "The directory shows {} entries, {:.1f}% fewer than the {} that the last successful run read ({}), more than "
      "behaviour.max_entry_drop allows ({}); the clean-up is skipped. Check the search base, the filter and the "
      "account's read rights. If the computers are really gone, let it through for one run with "
      "--max-entry-drop 100%.",
      entries, fell, last.entries, last.finished, limit.text());
}

report::PlanHeader planHeader(const settings::Settings& settings, const ldap::DirectorySearch& search,
                              const std::string& rootGroup, bool writeChanges, bool dryRun) {
  const settings::DirectorySettings& directory = settings.directory;
  const Value address = directory.address.ok() ? Value(directory.address.get()) : Value();
  const std::string server = vesk::printableEndpoint(settings.vesk.get().connection.get().address);
  return {.mode = dryRun ? "dry-run" : writeChanges ? "write" : "log-only",
          .directory = Value::map({{"address", address}, {"search_base", search.searchBase}, {"filter", search.filter}}),
          .server = Value::map({{"address", server}, {"root_group", rootGroup}})};
}

report::CleanupVerdict cleanupVerdict(const settings::AbsentClientLimit& limit, const settings::CleanupReach& reach,
                                      std::size_t serverClients, bool searchFoundNothing, const std::string& refusal) {
  const bool skipped = !refusal.empty();
  return {.limit = limit.isSet() ? limit.text() : std::string(),
          .wouldChange = reach.clients,
          .assignments = reach.assignments,
          .brakeSkips = skipped && limit.isExceededBy(reach.clients, serverClients),
          .searchFoundNothing = searchFoundNothing,
          .guardSkips = skipped && searchFoundNothing,
          .entryDrop = std::nullopt};
}

}  // namespace

SyncOutcome runSynchronisation(const settings::Settings& settings, const ldap::DirectorySearch& search,
                               const std::string& rootGroup, bool exitOnError, ldap::Directory& directory,
                               Generator<ldap::Element> elements, report::RunReport* report, const DeltaScope* delta,
                               bool checkSync, ldap::Exclusions* exclusions) {
  const settings::BehaviourSettings& behaviour = settings.behaviour;
  const bool writeChanges = behaviour.writeChangesToVesk.get();
  const bool dryRun = settings.dryRun.get() || checkSync;
  // Sending only changes, assignments go to the server many in one call.
  bool batchAssignments = false;
  if (report) {
    report->startPlan(planHeader(settings, search, rootGroup, writeChanges, dryRun));
    // Each change is kept only for a plan file; the counts are always kept.
    report->changeLog().keepChanges(!settings.reportFiles.planFile.empty());
  }
  RunSummary summary(writeChanges, dryRun, report, checkSync);
  summary.setExclusions(exclusions);
  auto run = [&](const std::string& phase, vesk::Session& session, Generator<vesk::Action> actions) {
    summary.phase(phase, [&](vesk::ActionTally& tally) {
      vesk::updateVesk(session, std::move(actions), writeChanges, exitOnError, dryRun, tally, batchAssignments);
    });
  };

  std::unique_ptr<vesk::Session> session = vesk::getSession(settings.vesk.get().connection.get());
  vesk::checkRootGroup(*session, rootGroup);
  vesk::IdSet hostIDs = vesk::getIdsOfHostsInVesk(*session);
  vesk::IdSet veskClients = vesk::getVeskClients(*session);

  logger().debug("Group handling strategy: {}", quoted(behaviour.groupHandling.peek().written));
  const settings::GroupStrategy& strategy = behaviour.groupHandling.get();
  auto conversion = connector::ConversionOptions::from(behaviour);
  conversion.exclusions = exclusions;
  auto groupHandler = createGroupHandler(strategy, behaviour, conversion, search, rootGroup, *session, directory);
  batchAssignments = conversion.sendOnlyChanges;
  if (conversion.sendOnlyChanges) groupHandler->sendOnlyChanges(writeChanges && !dryRun);
  // So that a dry run counts and names the groups as the writing run makes them.
  if (!writeChanges || dryRun) groupHandler->actionsAreNotSent();
  groupHandler->ignore(behaviour.veskClientsToIgnore.get());

  // The clients whose creation phase 1 handed over, sent or not: the brake
  // measures against the clients the server holds after it.
  std::size_t created = 0;
  // Phase 1: clients, their groups (and depots). In a run that writes, a
  // client skipped for an oversized value counts as refused.
  summary.phase("clients", [&](vesk::ActionTally& tally) {
    long* refused = writeChanges && !dryRun ? &tally.refused : nullptr;
    vesk::updateVesk(*session,
                     countCreations(connector::convertComputers(summary.countEntries(std::move(elements)), hostIDs,
                                                                *groupHandler, *session, settings.mapping, conversion,
                                                                refused),
                                    created),
                     writeChanges, exitOnError, dryRun, tally, batchAssignments);
  });
  // The element stream has chosen its read by now.
  const DeltaScope* changesOnly = delta && delta->active ? delta : nullptr;
  if (changesOnly) summary.describeRead(changesOnly->description);
  // Phase 2: the handler's post-processing.
  run("group post-processing", *session, groupHandler->postClientProcessing());

  // The switches are taken whatever the strategy, so that a warning about one
  // comes at the same place of every run.
  const bool groupNotInDirectory = behaviour.groupNotInDirectory.get();
  const bool overrideRootDir = behaviour.overrideRootDir.get();
  const bool deleteEmptyGroups = behaviour.deleteEmptyGroups.get();
  const std::size_t serverClients = veskClients.size() + created;
  // A read of the changes sees no deletions: only the ids that renamed
  // entries left behind count as absent.
  vesk::IdSet formerIds;
  if (changesOnly)
    for (const std::string& id : changesOnly->formerIds)
      if (hostIDs.contains(id)) formerIds.insert(id);
  const vesk::IdSet& absent = changesOnly ? formerIds : hostIDs;
  // A strategy's clean-up runs only when the setting names the strategy exactly.
  grouphandling::AbsentClientCleanup cleanup;
  if (strategy.namedExactly && !(changesOnly && absent.empty())) {
    cleanup = groupHandler->absentClientCleanup({.serverClients = veskClients,
                                                 .unmatchedHosts = absent,
                                                 .groupNotInDirectory = groupNotInDirectory,
                                                 .overrideRootDir = overrideRootDir,
                                                 .clientsToIgnore = behaviour.veskClientsToIgnore});
  }

  // The brake on mass clean-up: far more absent clients than the operator
  // allows, or a search that found nothing at all, means the directory
  // answered wrongly, not that the computers are gone. Only clients that the
  // clean-up would change count: those an earlier run handled do not.
  const settings::AbsentClientLimit& limit = behaviour.maxAbsentClients.get();
  const bool searchFoundNothing = !changesOnly && summary.entriesRead() == 0;
  std::string refusal =
      limit.cleanupRefusal(cleanup.reach, serverClients, searchFoundNothing, search.basesText(), search.filter);
  report::CleanupVerdict verdict = cleanupVerdict(limit, cleanup.reach, serverClients, searchFoundNothing, refusal);
  // A read of the changes alone says nothing of how many entries there are.
  if (!changesOnly && behaviour.maxEntryDrop.get().isSet()) {
    const std::string dropRefusal = entryDropRefusal(behaviour, summary.entriesRead(), report);
    verdict.entryDrop = report::EntryDropVerdict{.limit = behaviour.maxEntryDrop.get().text(),
                                                 .entries = summary.entriesRead(),
                                                 .lastSuccessEntries = report && report->lastSuccess()
                                                                           ? report->lastSuccess()->entries
                                                                           : -1,
                                                 .skips = refusal.empty() && !dropRefusal.empty()};
    if (refusal.empty()) refusal = dropRefusal;
  }
  if (report) report->cleanupVerdict(std::move(verdict));
  if (!refusal.empty()) {
    logger().error("{}", refusal);
    if (report) report->cleanupSkipped(refusal);
    if (dryRun) std::cout << "The clean-up would be skipped: " << refusal << "\n\n" << std::flush;
    sendExitCall(*session);
    // The plan is whole: the run would do nothing more.
    if (report) report->planComplete();
    return {.refused = summary.refused(), .status = 1};
  }

  // Phases 3 and 4: the strategy's clean-up of absent clients.
  for (grouphandling::CleanupPhase& phase : cleanup.phases) run(phase.name, *session, phase.actions());
  // Phase 5: groups below the root group without clients.
  if (deleteEmptyGroups && !changesOnly) {
    // Sending only changes, worked out from the handler's caches, without a query.
    const auto view = groupHandler->groupView();
    run("empty groups", *session, grouphandling::emptyGroupDeletions(*view, rootGroup, groupHandler->sparedGroups(*view)));
  }

  sendExitCall(*session);
  if (report) report->planComplete();
  return {.refused = summary.refused()};
}

}  // namespace vdc
