// The synchronisation run: one server session, then the phases in a fixed
// order, each an action stream handed to the executor, and the exit call.
#include "directoryconnector/cli/synchronisation.h"

#include <iostream>
#include <memory>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/run_summary.h"
#include "directoryconnector/connector/cleanup.h"
#include "directoryconnector/connector/conversion.h"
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
    const settings::BehaviourSettings& behaviour, const connector::ConversionOptions& options,
    const ldap::DirectorySearch& search, const std::string& rootGroup, vesk::Session& session,
    ldap::Directory& directory) {
  if (behaviour.groupHandling.handler == settings::GroupStrategy::Handler::UcsAtSchool) {
    logger().info("Configured for handling groups in UCS@school-style.");
    return std::make_unique<grouphandling::UCSatSchoolGroupHandler>(rootGroup, session, directory, search,
                                                                    behaviour.schoolPlacement);
  }
  return std::make_unique<grouphandling::DNbasedGroupHandler>(rootGroup, session, &directory,
                                                              options.groupDescription, search.searchBase);
}

}  // namespace

void runSynchronisation(const settings::Settings& settings, const ldap::DirectorySearch& search,
                        const std::string& rootGroup, bool exitOnError, ldap::Directory& directory,
                        Generator<Value> elements) {
  const settings::BehaviourSettings& behaviour = settings.behaviour;
  const bool writeChanges = behaviour.writeChangesToVesk;
  const bool dryRun = settings.dryRun;
  RunSummary summary(writeChanges, dryRun);
  auto run = [&](const std::string& phase, vesk::Session& session, Generator<vesk::Action> actions) {
    summary.phase(phase, [&](vesk::ActionTally& tally) {
      vesk::updateVesk(session, std::move(actions), writeChanges, exitOnError, dryRun, tally);
    });
  };

  std::unique_ptr<vesk::Session> session = vesk::getSession(settings.vesk.get().connection.get());
  vesk::checkRootGroup(*session, rootGroup);
  vesk::IdSet hostIDs = vesk::getIdsOfHostsInVesk(*session);
  vesk::IdSet veskClients = vesk::get_vesk_clients(*session);

  const settings::GroupStrategy& strategy = behaviour.groupHandling;
  logger().debug("Group handling strategy: {}", quoted(strategy.written));
  const auto conversion = connector::ConversionOptions::from(behaviour);
  auto groupHandler = createGroupHandler(behaviour, conversion, search, rootGroup, *session, directory);
  if (behaviour.sendOnlyChanges) groupHandler->sendOnlyChanges(writeChanges && !dryRun);

  // Phase 1: clients, their groups (and depots).
  run("clients", *session, connector::convertComputers(std::move(elements), hostIDs, *groupHandler, *session,
                                                       settings.mapping, conversion));
  // Phase 2: the handler's post-processing.
  run("group post-processing", *session, groupHandler->postClientProcessing());

  // The brake on mass clean-up: far more absent clients than the operator allows
  // means the directory answered wrongly, not that the computers are gone.
  const settings::AbsentClientLimit& limit = behaviour.maxAbsentClients.get();
  // The server's clients that no computer of the directory matched. A copy
  // of the set shares its ids.
  vesk::IdSet absentClients = veskClients;
  absentClients.eraseIf([&](std::string_view id) { return !hostIDs.contains(id); });
  if (limit.isExceededBy(absentClients.size(), veskClients.size())) {
    const std::string refusal = limit.refusal(absentClients.size(), veskClients.size());
    logger().error("{}", refusal);
    if (dryRun) std::cout << "The clean-up would be skipped: " << refusal << "\n\n" << std::flush;
    sendExitCall(*session);
    throw ExitRequest(1);
  }

  // Phase 3: one assignment below the root group less for each absent client.
  if (strategy.is(settings::GroupStrategy::Handler::DnBased)) {
    run("clean-up of absent clients", *session, grouphandling::process_deleted_clients(*groupHandler, std::move(absentClients)));
  }
  // Phase 4: absent clients gathered in their own group.
  if (behaviour.groupNotInDirectory && strategy.is(settings::GroupStrategy::Handler::UcsAtSchool) &&
      behaviour.overrideRootDir) {
    connector::narrowToAbsentClients(*session, veskClients, hostIDs, behaviour.veskClientsToIgnore.get());
    if (!veskClients.empty())
      run("not_in_directory group", *session, connector::notInDirectoryActions(*session, veskClients));
  }
  // Phase 5: groups below the root group without clients.
  if (behaviour.deleteEmptyGroups) run("empty groups", *session, connector::emptyGroupDeletions(*session, rootGroup));

  sendExitCall(*session);
}

}  // namespace vdc
