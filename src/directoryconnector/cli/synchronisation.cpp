// The synchronisation run: one server session, then the phases in a fixed
// order, each an action stream handed to the executor, and the exit call.
#include "directoryconnector/cli/synchronisation.h"

#include <iostream>
#include <memory>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/run_summary.h"
#include "directoryconnector/utilities/send_only_changes.h"
#include "directoryconnector/connector/cleanup.h"
#include "directoryconnector/connector/cleanup_limit.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/grouphandling/ucsatschool.h"
#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

namespace {

void sendExitCall(vesk::Session& session) {
  // The answer to the exit call is not read.
  vesk::sendWithoutAnswer(session, vesk::createJSONRPC("backend_exit"));
}

std::unique_ptr<grouphandling::BaseGroupHandler> createGroupHandler(
    grouphandling::GroupStrategy strategy, const Value& behaviour, const connector::ConversionOptions& options,
    const ldap::DirectorySearch& search, const std::string& rootGroup, vesk::Session& session,
    ldap::DirectoryConnection& connection) {
  if (strategy.handler == grouphandling::GroupStrategy::Handler::UcsAtSchool) {
    logger().info("Configured for handling groups in UCS@school-style.");
    return std::make_unique<grouphandling::UCSatSchoolGroupHandler>(
        rootGroup, session, connection, search, behaviour.get(settings::known("behaviour", "override_root_dir")));
  }
  return std::make_unique<grouphandling::DNbasedGroupHandler>(rootGroup, session, &connection,
                                                              options.groupDescription);
}

}  // namespace

void runSynchronisation(const Value& settings, const ldap::DirectorySearch& search, const std::string& rootGroup,
                        bool exitOnError, ldap::DirectoryConnection& connection, Generator<Value> elements) {
  using settings::known;
  Value behaviour = settings["behaviour"];
  const bool writeChanges = settings::switchOf(behaviour, "behaviour", known("behaviour", "write_changes_to_vesk"));
  const bool dryRun = settings::switchOf(settings, "", "dry_run");
  RunSummary summary(writeChanges, dryRun);
  auto run = [&](const std::string& phase, vesk::Session& session, Generator<Value> actions) {
    summary.phase(phase, [&](vesk::ActionTally& tally) {
      vesk::updateVesk(session, std::move(actions), writeChanges, exitOnError, dryRun, tally);
    });
  };

  std::unique_ptr<vesk::Session> session = vesk::getSessionFromBranch(settings["vesk"]);
  vesk::checkRootGroup(*session, rootGroup);
  vesk::IdSet hostIDs = vesk::getIdsOfHostsInVesk(*session);
  vesk::IdSet veskClients = vesk::get_vesk_clients(*session);

  // Taken out of the tree, so that neither the handler nor the conversion sees it.
  const Value strategySetting = behaviour.mutableMap().pop(known("behaviour", "group_handling"), Value("dn"));
  logger().debug("Group handling strategy: {:r}", strategySetting);
  const auto strategy = grouphandling::GroupStrategy::from(strategySetting);
  const auto conversion = connector::ConversionOptions::fromBehaviour(behaviour);
  auto groupHandler = createGroupHandler(strategy, behaviour, conversion, search, rootGroup, *session, connection);
  if (sendOnlyChanges(behaviour)) groupHandler->sendOnlyChanges(writeChanges && !dryRun);

  // Phase 1: clients, their groups (and depots). In a run that writes, a
  // client skipped for an oversized value counts as refused.
  summary.phase("clients", [&](vesk::ActionTally& tally) {
    long* refused = writeChanges && !dryRun ? &tally.refused : nullptr;
    vesk::updateVesk(*session,
                     connector::convertComputers(summary.countEntries(std::move(elements)), hostIDs, *groupHandler,
                                                 *session, settings["mapping"], conversion, refused),
                     writeChanges, exitOnError, dryRun, tally);
  });
  // Phase 2: the handler's post-processing.
  run("group post-processing", *session, groupHandler->postClientProcessing());

  const auto cleanup = connector::CleanupOptions::fromBehaviour(behaviour);
  const bool dnCleanup = strategy.is(grouphandling::GroupStrategy::Handler::DnBased);
  const bool gathering = cleanup.groupNotInDirectory &&
                         strategy.is(grouphandling::GroupStrategy::Handler::UcsAtSchool) && cleanup.overrideRootDir;
  // The server's clients that no computer of the directory matched. A copy
  // of the set shares its ids.
  vesk::IdSet absentClients = veskClients;
  absentClients.eraseIf([&](std::string_view id) { return !hostIDs.contains(id); });
  const std::size_t serverClients = veskClients.size();
  if (gathering) connector::narrowToAbsentClients(*session, veskClients, hostIDs, cleanup.clientsToIgnore);

  // The brake on mass clean-up: far more absent clients than the operator
  // allows, or a search that found nothing at all, means the directory
  // answered wrongly, not that the computers are gone. Only clients that the
  // clean-up would change count: those an earlier run handled do not.
  const connector::CleanupReach reach = dnCleanup   ? connector::dnCleanupReach(*groupHandler, absentClients)
                                        : gathering ? connector::notInDirectoryReach(*groupHandler, veskClients)
                                                    : connector::CleanupReach{};
  const std::string refusal = connector::AbsentClientLimit::fromBehaviour(behaviour).cleanupRefusal(
      reach, serverClients, summary.entriesRead() == 0, search.searchBase, search.filter);
  if (!refusal.empty()) {
    logger().error("{}", refusal);
    if (dryRun) std::cout << "The clean-up would be skipped: " << refusal << "\n\n" << std::flush;
    sendExitCall(*session);
    throw ExitRequest(1);
  }

  // Phase 3: one assignment below the root group less for each absent client.
  if (dnCleanup) {
    run("clean-up of absent clients", *session, grouphandling::process_deleted_clients(*groupHandler, std::move(absentClients)));
  }
  // Phase 4: absent clients gathered in their own group.
  if (gathering && !veskClients.empty())
    run("not_in_directory group", *session, connector::notInDirectoryActions(*session, veskClients));
  // Phase 5: groups below the root group without clients.
  if (cleanup.deleteEmptyGroups) run("empty groups", *session, connector::emptyGroupDeletions(*session, rootGroup));

  sendExitCall(*session);
}

}  // namespace vdc
