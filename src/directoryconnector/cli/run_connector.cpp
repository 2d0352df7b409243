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
#include "directoryconnector/connector/cleanup_limit.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/logger/logger.h"
#include "directoryconnector/utilities/settings.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

void runConnector() {
  Config& config = get_config();
  const Value settings = config.items();

  Value logSettings = Value::newMap();
  for (const char* key :
       {"log_level", "log_level_stderr", "log_file", "log_level_file", "max_log_size", "keep_rotated_logs"})
    logSettings.mutableMap().set(key, config[key]);
  initLogger(logSettings);

  const Value behaviour = branch(settings, "behaviour", "behaviour");
  // A malformed brake on the clean-up is refused before any connection is opened.
  connector::AbsentClientLimit::fromBehaviour(behaviour);

  const Value rootGroup = behaviour.get("root_dir_in_vesk");
  logger().debug("root group: {}", rootGroup);

  // A missing vesk branch fails here, in every run mode.
  Value vesk = config["vesk"];
  if (!vesk.isMap()) throw TypeFailure("'vesk' in the configuration must be a map");
  Value verifyCertificate = true;
  if (const Value* options = vesk.asMap().find("connection_options")) {
    if (!options->isMap()) throw TypeFailure("'vesk -> connection_options' in the configuration must be a map");
    verifyCertificate = options->get("verify_certificate", true);
  }
  if (settings.get("dry_run").truthy() || !verifyCertificate.truthy()) vesk::disableInsecureRequestWarning();

  if (settings.get("delete_clients").truthy()) {
    deleteClients(settings);
    throw ExitRequest(0);
  }

  if (!rootGroup.truthy()) throw Failure("Invalid configuration for behaviour -> root_dir_in_vesk");
  const std::string rootGroupId = rootGroup.isString() ? rootGroup.asString() : rootGroup.plainText();

  // From here on the vesk branch holds only what the server session is opened with.
  const bool exitOnError = vesk.mutableMap().pop("exit_on_error", false).truthy();

  if (settings.get("check_vesk").truthy()) {
    vesk::checkConnectionToVesk(vesk, rootGroupId);
    return;
  }

  Value directory = branch(settings, "directory", "directory");
  const std::string searchQuery =
      ldap::createSearchQuery(directory.mutableMap().pop("search_query_computers", Value()));
  const Value connectionOptions = branch(directory, "connection_options", "directory -> connection_options");
  const std::int64_t pagedSearch = pagedSearchLimit(connectionOptions);
  // The connection closes when this scope ends, however it ends.
  const auto connection = openDirectory(directory, connectionOptions);

  // These outlive the element stream, which reads them lazily.
  const std::string searchBase = textSetting(directory, "search_base", "directory -> search_base");
  const Value mapping = config["mapping"];
  const std::string identifyingAttribute =
      textSetting(directory, "identifying_attribute", "directory -> identifying_attribute");
  Generator<Value> elements =
      ldap::readElements(*connection, searchBase, searchQuery, mapping, identifyingAttribute, pagedSearch);

  if (settings.get("check_directory").truthy()) {
    ldap::checkConnectionToDirectory(elements, ldap::secretAttributesOf(mapping));
    return;
  }
  runSynchronisation(settings, rootGroupId, exitOnError, *connection, std::move(elements));
}

void connectorMain() {
  // Every record of the run carries this context; it is restored however the run ends.
  const auto scope = logging::log_context(Value::map({{"instance", "directory-connector"}}));
  runConnector();
}

}  // namespace vdc
