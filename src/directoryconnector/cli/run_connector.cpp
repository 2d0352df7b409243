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
#include "directoryconnector/config/unknown_keys.h"
#include "directoryconnector/connector/cleanup_limit.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/logger/logger.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"
#include "directoryconnector/utilities/settings.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

void runConnector() {
  using settings::known;
  Config& config = get_config();
  const Value tree = config.items();

  Value logSettings = Value::newMap();
  for (const char* key :
       {"log_level", "log_level_stderr", "log_file", "log_level_file", "max_log_size", "keep_rotated_logs"})
    logSettings.mutableMap().set(key, config[key]);
  initLogger(logSettings);
  warnAboutUnknownKeys(tree);

  const settings::Source source = settings::Source::ofTree(tree);
  const Value behaviour = settings::requireMap(tree, "behaviour", "behaviour", source);
  // A malformed brake on the clean-up is refused before any connection is opened.
  connector::AbsentClientLimit::fromBehaviour(behaviour);

  const Value rootGroup = behaviour.get(known("behaviour", "root_dir_in_vesk"));
  logger().debug("root group: {}", rootGroup);

  // A missing vesk branch fails here, in every run mode.
  Value vesk = settings::requireMap(config["vesk"], "vesk", source);
  Value verifyCertificate = true;
  if (const Value* options = vesk.asMap().find(known("vesk", "connection_options"))) {
    settings::requireMap(*options, "vesk -> connection_options", source);
    verifyCertificate = options->get(known("vesk -> connection_options", "verify_certificate"), true);
  }
  if (settings::switchOf(tree, "", "dry_run") || !verifyCertificate.truthy()) vesk::disableInsecureRequestWarning();

  if (tree.get("delete_clients").truthy()) {
    deleteClients(tree);
    throw ExitRequest(0);
  }

  if (!rootGroup.truthy()) throw Failure("Invalid configuration for behaviour -> root_dir_in_vesk");
  const std::string rootGroupId = rootGroup.isString() ? rootGroup.asString() : rootGroup.plainText();

  // From here on the vesk branch holds only what the server session is opened with.
  const bool exitOnError = settings::isOn(vesk.mutableMap().pop(known("vesk", "exit_on_error"), false), "vesk", "exit_on_error");

  if (settings::switchOf(tree, "", "check_vesk")) {
    vesk::checkConnectionToVesk(vesk, rootGroupId);
    return;
  }

  Value directory = directoryBranch(tree);
  std::string searchQuery =
      ldap::createSearchQuery(directory.mutableMap().pop(known("directory", "search_query_computers"), Value()));
  const std::int64_t pagedSearch = pagedSearchLimit(tree);
  // The connection closes when this scope ends, however it ends.
  const auto connection = openDirectory(tree);

  // These outlive the element stream, which reads them lazily.
  const ldap::DirectorySearch search = directorySearch(tree, std::move(searchQuery), pagedSearch);
  const Value mapping = config["mapping"];
  Generator<Value> elements = ldap::readElements(*connection, search.searchBase, search.filter, mapping,
                                                 search.identifyingAttribute, search.pageSize);

  if (settings::switchOf(tree, "", "check_directory")) {
    const Value idAttribute = mapping.get("client").get("id");
    ldap::checkConnectionToDirectory(elements, ldap::secretAttributesOf(mapping),
                                     idAttribute.isString() ? idAttribute.asString() : "");
    return;
  }
  runSynchronisation(tree, search, rootGroupId, exitOnError, *connection, std::move(elements));
}

void connectorMain() {
  // Every record of the run carries this context; it is restored however the run ends.
  const auto scope = logging::log_context(Value::map({{"instance", "directory-connector"}}));
  runConnector();
}

}  // namespace vdc
