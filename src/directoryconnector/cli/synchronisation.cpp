// The synchronisation run: one server session, then the phases in a fixed
// order, each an action stream handed to the executor, and the exit call.
#include "directoryconnector/cli/synchronisation.h"

#include <iostream>
#include <memory>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/utilities/send_only_changes.h"
#include "directoryconnector/connector/cleanup.h"
#include "directoryconnector/connector/cleanup_limit.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/grouphandling/ucsatschool.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

namespace {

std::size_t countAbsentClients(const vesk::IdSet& veskClients, const vesk::IdSet& hostIDs) {
  std::size_t absent = 0;
  for (const std::string& id : veskClients) absent += hostIDs.count(id);
  return absent;
}

void sendExitCall(vesk::Session& session) {
  // The answer to the exit call is not read.
  session.get(vesk::toWireJson(vesk::createJSONRPC("backend_exit")));
}

std::unique_ptr<grouphandling::BaseGroupHandler> createGroupHandler(const Value& settings, const Value& strategy,
                                                                    const std::string& rootGroup,
                                                                    vesk::Session& session,
                                                                    ldap::DirectoryConnection& connection) {
  if (text::lower(text::strip(strategy.asString())) == "ucsatschool") {
    logger().info("Configured for handling groups in UCS@school-style.");
    return std::make_unique<grouphandling::UCSatSchoolGroupHandler>(rootGroup, session, connection, settings);
  }
  return std::make_unique<grouphandling::DNbasedGroupHandler>(rootGroup, session, &connection, settings);
}

}  // namespace

void runSynchronisation(const Value& settings, const std::string& rootGroup, bool exitOnError,
                        ldap::DirectoryConnection& connection, Generator<Value> elements) {
  const Value behaviour = settings["behaviour"];
  const bool writeChanges = behaviour.get("write_changes_to_vesk").truthy();
  const bool dryRun = settings.get("dry_run").truthy();
  auto run = [&](vesk::Session& session, Generator<Value> actions) {
    vesk::updateVesk(session, std::move(actions), writeChanges, exitOnError, dryRun);
  };

  std::unique_ptr<vesk::Session> session = vesk::getSessionFromBranch(settings["vesk"]);
  vesk::checkRootGroup(*session, rootGroup);
  vesk::IdSet hostIDs = vesk::getIdsOfHostsInVesk(*session);
  vesk::IdSet veskClients = vesk::get_vesk_clients(*session);

  // Taken out of the tree, so that neither the handler nor the conversion sees it.
  const Value strategy = behaviour.asMap().pop("group_handling", Value("dn"));
  logger().debug("Group handling strategy: {:r}", strategy);
  auto groupHandler = createGroupHandler(settings, strategy, rootGroup, *session, connection);
  if (sendOnlyChanges(behaviour)) groupHandler->sendOnlyChanges(writeChanges && !dryRun);

  // Phase 1: clients, their groups (and depots).
  run(*session, connector::convertComputers(std::move(elements), hostIDs, *groupHandler, *session,
                                            settings["mapping"], behaviour));
  // Phase 2: the handler's post-processing.
  run(*session, groupHandler->postClientProcessing());

  // The brake on mass clean-up: far more absent clients than the operator allows
  // means the directory answered wrongly, not that the computers are gone.
  const auto limit = connector::AbsentClientLimit::fromBehaviour(behaviour);
  if (const std::size_t absent = countAbsentClients(veskClients, hostIDs);
      limit.isExceededBy(absent, veskClients.size())) {
    const std::string refusal = limit.refusal(absent, veskClients.size());
    logger().error("{}", refusal);
    if (dryRun) std::cout << "The clean-up would be skipped: " << refusal << "\n\n" << std::flush;
    sendExitCall(*session);
    throw ExitRequest(1);
  }

  const bool groupNotInDirectory = behaviour.get("group_not_in_directory").truthy();
  const bool overrideRootDir = behaviour.get("override_root_dir", Value(true)).truthy();
  const bool deleteEmptyGroups = behaviour.get("delete_empty_groups").truthy();

  // Phase 3: one assignment below the root group less for each absent client.
  if (strategy == Value("dn")) {
    vesk::IdSet absentClients;
    for (const std::string& id : veskClients)
      if (hostIDs.count(id)) absentClients.insert(id);
    run(*session, grouphandling::process_deleted_clients(*groupHandler, std::move(absentClients)));
  }
  // Phase 4: absent clients gathered in their own group.
  if (groupNotInDirectory && strategy == Value("ucsatschool") && overrideRootDir) {
    connector::narrowToAbsentClients(*session, veskClients, hostIDs, behaviour);
    if (!veskClients.empty()) run(*session, connector::notInDirectoryActions(*session, veskClients));
  }
  // Phase 5: groups below the root group without clients.
  if (deleteEmptyGroups) run(*session, connector::emptyGroupDeletions(*session, rootGroup));

  sendExitCall(*session);
}

}  // namespace vdc
