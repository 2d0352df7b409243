#include "directoryconnector/cli/run_connector.h"

#include <string>

#include "common/failures.h"
#include "common/format.h"
#include "common/generator.h"
#include "common/logging/context.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/deletion.h"
#include "directoryconnector/cli/required_settings.h"
#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/config/config.h"
#include "directoryconnector/config/unknown_keys.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/logger/logger.h"
#include "directoryconnector/settings/settings.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

void runConnector(const std::vector<std::string>& args) {
  // The settings tree is read once, into typed settings; only the warning
  // about unknown keys looks at the tree itself.
  const Config config(args);
  const settings::Settings settings = settings::readSettings(config.items());
  initLogger(settings.logging);
  warnAboutUnknownKeys(config.items());

  const settings::BehaviourSettings& behaviour = settings.behaviour;
  // A malformed brake on the clean-up is refused before any connection is opened.
  behaviour.maxAbsentClients.get();
  logger().debug("root group: {}", behaviour.rootGroupWritten);

  // A missing vesk branch fails here, in every run mode.
  const settings::VeskSettings& vesk = settings.vesk.get();
  if (settings.dryRun.get() || !vesk.verifyCertificate) vesk::disableInsecureRequestWarning();

  if (settings.deleteClientsSet) {
    deleteClients(settings);
    throw ExitRequest(0);
  }

  if (!behaviour.rootGroup) throw Failure("Invalid configuration for behaviour -> root_dir_in_vesk");
  const std::string& rootGroupId = *behaviour.rootGroup;

  const bool exitOnError = vesk.exitOnError.get();

  if (settings.checkVesk.get()) {
    vesk::checkConnectionToVesk(vesk.connection.get(), rootGroupId);
    return;
  }

  const settings::DirectorySettings& directory = settings.directory;
  std::string searchQuery = directory.searchQueryComputers.get();
  const settings::DirectoryConnectionOptions& options = directory.connectionOptions.get();
  // The connection closes when this scope ends, however it ends.
  const auto connection = openDirectory(directory, options);

  // These outlive the element stream, which reads them lazily.
  const ldap::DirectorySearch search = directorySearch(directory, std::move(searchQuery), options.pagedSearchLimit);
  const settings::ComputerAttributes& attributes = settings.mapping.computerAttributes.get();
  Generator<Value> elements = ldap::readElements(*connection, search.searchBase, search.filter, attributes,
                                                 search.identifyingAttribute, search.pageSize);

  if (settings.checkDirectory.get()) {
    ldap::checkConnectionToDirectory(elements, attributes.secrets);
    return;
  }
  runSynchronisation(settings, search, rootGroupId, exitOnError, *connection, std::move(elements));
}

void connectorMain(const std::vector<std::string>& args) {
  // Every record of the run carries this context; it is restored however the run ends.
  const auto scope = logging::log_context(Value::map({{"instance", "directory-connector"}}));
  runConnector(args);
}

}  // namespace vdc
