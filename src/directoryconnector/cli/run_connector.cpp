#include "directoryconnector/cli/run_connector.h"

#include <string>

#include "common/failures.h"
#include "common/format.h"
#include "common/generator.h"
#include "common/interrupt.h"
#include "common/logging/context.h"
#include "common/logging/handlers.h"
#include "common/logging/logging.h"
#include "common/logging/record.h"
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

namespace {

using settings::known;

const char* runModeName(const Value& tree) {
  if (tree.get("delete_clients").truthy()) return "deletion of clients";
  if (settings::switchOf(tree, "", "check_vesk")) return "server check";
  if (settings::switchOf(tree, "", "check_directory")) return "directory check";
  return "synchronisation run";
}

/// The member of a branch, null when the branch or the member is missing;
/// nothing is checked here, so the start line fails no run.
Value settingOf(const Value& tree, std::string_view branch, std::string_view key) {
  const Value b = tree.get(branch);
  return b.isMap() ? b.get(key) : Value();
}

/// What the run is pointed at, so that the log of a timer's run shows it
/// without the configuration at hand.
std::string startLine(const Value& tree) {
  const Value address = settingOf(tree, "vesk", known("vesk", "address"));
  const std::string server =
      address.isString() ? quoteText(vesk::printableEndpoint(address.asString())) : address.quotedText();
  return fmt::format(
      "Starting the {}: directory {:r}, search base {:r}, filter {:r}, vesk server {}, root group {:r}, "
      "writing {}, dry run {}.",
      runModeName(tree), settingOf(tree, "directory", known("directory", "address")),
      settingOf(tree, "directory", known("directory", "search_base")),
      settingOf(tree, "directory", known("directory", "search_query_computers")), server,
      settingOf(tree, "behaviour", known("behaviour", "root_dir_in_vesk")),
      settings::isOn(settingOf(tree, "behaviour", known("behaviour", "write_changes_to_vesk")), "behaviour",
                     "write_changes_to_vesk")
          ? "on"
          : "off",
      settings::switchOf(tree, "", "dry_run") ? "on" : "off");
}

/// The failure's kind and message on one line, at ERROR, in the log files
/// only: standard error gets the whole report from the start program, and
/// without this a timer's log file would not show why its run failed.
void logFailureToFiles(const std::exception& failure,
                       std::source_location where = std::source_location::current()) {
  using namespace logging;
  Logger& root = logger();
  if (root.getEffectiveLevel() > ERROR) return;
  std::string message = "Run failed: " + describeFailure(failure);
  for (char& c : message)
    if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') c = ' ';
  LogRecord record = LogRecord::make(root.name(), ERROR, std::move(message), where);
  for (const auto& filter : root.filters())
    if (!filter->filter(record)) return;
  for (const auto& handler : root.handlers()) {
    const HandlerKind kind = kindOf(*handler);
    if ((kind == HandlerKind::File || kind == HandlerKind::RotatingFile) && record.levelno >= handler->level())
      handler->handle(record);
  }
}

}  // namespace

void runConnector() {
  Config& config = get_config();
  const Value tree = config.items();

  Value logSettings = Value::newMap();
  for (const char* key :
       {"log_level", "log_level_stderr", "log_file", "log_level_file", "max_log_size", "keep_rotated_logs"})
    logSettings.mutableMap().set(key, config[key]);
  initLogger(logSettings);
  warnAboutUnknownKeys(tree);
  logger().info("{}", startLine(tree));
  warnAboutReadableSecrets(tree);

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
  try {
    runConnector();
  } catch (const ExitRequest&) {
    throw;
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    // A failure while an interrupt is pending is the interrupt's doing (see main).
    if (!interruptRequested()) logFailureToFiles(e);
    throw;
  }
}

}  // namespace vdc
