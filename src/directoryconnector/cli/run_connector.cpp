#include "directoryconnector/cli/run_connector.h"

#include <iostream>
#include <optional>
#include <string>

#include "common/failures.h"
#include "common/format.h"
#include "common/generator.h"
#include "common/interrupt.h"
#include "common/logging/context.h"
#include "common/logging/handlers.h"
#include "common/logging/logging.h"
#include "common/logging/record.h"
#include "common/logging/secrets.h"
#include "common/text.h"
#include "directoryconnector/cli/deletion.h"
#include "directoryconnector/cli/directory_check.h"
#include "directoryconnector/cli/incremental_run.h"
#include "directoryconnector/cli/mapped_attributes.h"
#include "directoryconnector/cli/required_settings.h"
#include "directoryconnector/cli/run_lock.h"
#include "directoryconnector/cli/server_check.h"
#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/config/config.h"
#include "directoryconnector/config/strict_modes.h"
#include "directoryconnector/config/unknown_keys.h"
#include "directoryconnector/incremental/state.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/logger/logger.h"
#include "directoryconnector/report/report_files.h"
#include "directoryconnector/report/run_report.h"
#include "directoryconnector/settings/settings.h"
#include "directoryconnector/settings/switches.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"

namespace vdc {

namespace {

using settings::known;

/// The passwords of the settings are masked in every log line, the failure
/// report and the run report, also where a server or the directory quotes one
/// back in a message of its own.
void maskPasswords(const settings::Settings& s) {
  std::vector<Value> passwords;
  if (s.directory.password.ok()) passwords.emplace_back(s.directory.password.get());
  if (s.vesk.ok() && s.vesk.get().connection.ok()) {
    const settings::VeskConnection& connection = s.vesk.get().connection.get();
    passwords.emplace_back(connection.password);
    // As the Authorization header carries it, should a server quote that back.
    if (!connection.password.empty())
      passwords.emplace_back(text::base64(connection.username + ":" + connection.password));
  }
  logging::secret_filter().add_secrets(passwords);
}

const char* runModeName(const settings::Settings& s) {
  if (s.deleteClientsSet) return "deletion of clients";
  if (s.checkVesk.get()) return "server check";
  if (s.checkDirectory.get()) return "directory check";
  if (s.checkSync.get()) return "sync check";
  return "synchronisation run";
}

/// The run mode as the run report names it. The switches are peeked at: the
/// warnings about how they are written come where the run takes them.
const char* reportModeName(const settings::Settings& s) {
  if (s.deleteClientsSet) return "deletion";
  if (s.checkVesk.peek()) return "server check";
  if (s.checkDirectory.peek()) return "directory check";
  if (s.checkSync.peek()) return "sync check";
  return s.dryRun.peek() ? "dry run" : "synchronisation";
}

/// The member of a branch, null when the branch or the member is missing;
/// nothing is checked here, so the start line fails no run.
Value settingOf(const Value& tree, std::string_view branch, std::string_view key) {
  const Value b = tree.get(branch);
  return b.isMap() ? b.get(key) : Value();
}

/// What the run is pointed at, so that the log of a timer's run shows it
/// without the configuration at hand: the settings as written in the tree,
/// the switches as the run takes them.
std::string startLine(const Value& tree, const settings::Settings& s, const std::optional<vesk::ProxyChoice>& proxy) {
  const Value address = settingOf(tree, "vesk", known("vesk", "address"));
  const std::string server =
      address.isString() ? quoteText(vesk::printableEndpoint(address.asString())) : address.quotedText();
  const char* mode = runModeName(s);
  // The sync check is a dry run, whatever the settings say.
  const bool checkSync = mode == std::string_view("sync check");
  const bool writing = s.behaviour.writeChangesToVesk.get() && !checkSync;
  const bool dryRun = s.dryRun.get() || checkSync;
  return fmt::format(
      "Starting the {}: directory {:r}, search base {:r}, filter {:r}, vesk server {}{}, root group {:r}, "
      "writing {}, dry run {}.",
      mode, settingOf(tree, "directory", known("directory", "address")),
      settingOf(tree, "directory", known("directory", "search_base")),
      settingOf(tree, "directory", known("directory", "search_query_computers")), server,
      proxy ? proxy->describe() : "", settingOf(tree, "behaviour", known("behaviour", "root_dir_in_vesk")),
      writing ? "on" : "off", dryRun ? "on" : "off");
}

/// The failure's kind and message on one line, at ERROR, in the log files
/// only: standard error gets the whole report from the start program, and
/// without this a timer's log file would not show why its run failed.
void logFailureToFiles(const std::exception& failure,
                       std::source_location where = std::source_location::current()) {
  using namespace logging;
  Logger& root = logger();
  if (root.getEffectiveLevel() > ERROR) return;
  // describeFailure escapes control characters: the message stays one line.
  LogRecord record = LogRecord::make(root.name(), ERROR, "Run failed: " + describeFailure(failure), where);
  for (const auto& filter : root.filters())
    if (!filter->filter(record)) return;
  for (const auto& handler : root.handlers()) {
    const HandlerKind kind = kindOf(*handler);
    if ((kind == HandlerKind::File || kind == HandlerKind::RotatingFile) && record.levelno >= handler->level())
      handler->handle(record);
  }
}

/// The sync check's verdict: one line on standard output; when changes are
/// pending, their count by kind on standard error and the status 3.
int reportSyncState(const report::RunReport& report) {
  const auto pending = report.changeLog().pendingByKind();
  long total = 0;
  std::string byKind;
  for (const vesk::ChangeKind kind : vesk::kChangeKinds) {
    const long count = pending[static_cast<std::size_t>(kind)];
    if (count == 0) continue;
    total += count;
    byKind += fmt::format("{}{} {}", byKind.empty() ? "" : ", ", vesk::changeKindName(kind), count);
  }
  if (total == 0) {
    std::cout << "In sync: nothing would change.\n" << std::flush;
    return 0;
  }
  std::cout << fmt::format("Not in sync: {} change{} pending.\n", total, total == 1 ? "" : "s") << std::flush;
  std::cerr << fmt::format("Pending changes: {}.\n", byKind) << std::flush;
  return report::kChangesPendingStatus;
}

/// The lock of a run that writes to `target` (see run_lock.h); none for a dry
/// run, for a run that writes nothing and where `lock_file` is empty.
std::optional<RunLock> lockWritingRun(const settings::Settings& s, bool writes, const std::string& target) {
  if (!writes || s.dryRun.peek()) return std::nullopt;
  const std::string path = s.lockFile ? *s.lockFile : defaultLockPath(target);
  if (path.empty()) return std::nullopt;
  return RunLock::take(path, s.deleteClientsSet ? "directory" : "server");
}

/// What a synchronisation run writes to: the server's endpoint and the root group.
std::string serverTarget(const settings::VeskSettings& vesk, const std::string& rootGroupId) {
  if (!vesk.connection.ok()) return {};
  return vesk::printableEndpoint(vesk.connection.get().address) + " " + rootGroupId;
}

/// The run mode that the settings select, told to `report` as it goes;
/// returns the process's exit status.
int runMode(const Config& config, const settings::Settings& settings, report::RunReport& report) {
  // Of the settings as written, before any step of the run could change the tree.
  const std::string fingerprint = incremental::fingerprint(config.items());
  warnAboutDuplicateKeys();
  warnAboutUnknownKeys(config.items());
  warnAboutReshapedValues();
  // The proxy, when the requests go through one, as the session will choose it.
  const std::optional<vesk::ProxyChoice> proxy = settings.vesk.ok() && settings.vesk.get().connection.ok()
                                                     ? vesk::proxyFor(settings.vesk.get().connection.get())
                                                     : std::nullopt;
  if (proxy) report.serverProxy(proxy->printable());
  logger().info("{}", startLine(config.items(), settings, proxy));
  if (const std::string note = configurationNote(); !note.empty()) logger().info("{}", note);
  warnAboutReadableSecrets(config.items());
  warnIfStrictModesOff(config.items());

  const settings::BehaviourSettings& behaviour = settings.behaviour;
  // A malformed brake on the clean-up is refused before any connection is opened.
  behaviour.maxAbsentClients.get();
  behaviour.maxEntryDrop.get();
  for (const settings::Overridden& o : behaviour.overridden)
    logger().notice("{} is {} for this run only, given on the command line.", o.setting, quoted(o.value));
  logger().debug("root group: {}", behaviour.rootGroupWritten);

  // A missing vesk branch fails here, in every run mode.
  const settings::VeskSettings& vesk = settings.vesk.get();
  if (settings.dryRun.get() || !vesk.verifyCertificate) vesk::disableInsecureRequestWarning();

  if (settings.deleteClientsSet) {
    const auto lock = lockWritingRun(settings, true,
                                     settings.directory.address.ok() ? settings.directory.address.get() : "");
    deleteClients(settings);
    return 0;
  }

  if (!behaviour.rootGroup) throw Failure("Invalid configuration for behaviour -> root_dir_in_vesk");
  const std::string& rootGroupId = *behaviour.rootGroup;

  const bool exitOnError = vesk.exitOnError.get();

  if (settings.checkVesk.get()) {
    checkConnectionToVesk(vesk.connection.get(), rootGroupId);
    return 0;
  }

  // A scope that leaves out a whole base is refused before anything is opened.
  if (const std::vector<std::string>& exclude = settings.directory.exclude.get(); !exclude.empty())
    ldap::checkExclusions(exclude, settings.directory.searchBases.get(), settings::Source::ofTree(config.items()).text());

  // The checks write nothing.
  const bool writes =
      !settings.checkDirectory.peek() && !settings.checkSync.peek() && behaviour.writeChangesToVesk.peek();
  const auto lock = lockWritingRun(settings, writes, serverTarget(vesk, rootGroupId));

  const settings::DirectorySettings& directory = settings.directory;
  std::string searchQuery = directory.searchQueryComputers.get();
  const settings::DirectoryConnectionOptions& options = directory.connectionOptions.get();
  // The connection closes when this scope ends, however it ends.
  const auto connection = openDirectory(directory, options);

  // These outlive the element stream, which reads them lazily.
  const ldap::DirectorySearch search = directorySearch(directory, std::move(searchQuery), options.pagedSearchLimit);
  const settings::ComputerAttributes& attributes = settings.mapping.computerAttributes.get();
  requireMappedAttributesKnown(*connection, attributes);
  Generator<ldap::Element> elements = ldap::readElementsOfBases(
      *connection, search.computerBases(), search.filter, attributes, search.identifyingAttribute, search.pageSize);
  // Out of scope, counted as the entries pass.
  ldap::Exclusions& exclusions = report.exclusions();
  exclusions = ldap::Exclusions(directory.exclude.get());

  if (settings.checkDirectory.get()) {
    // A mapping the run would refuse names no attribute to look for.
    const std::string idAttribute = settings.mapping.client.ok() ? settings.mapping.client.get().id : "";
    // Counted for the report; a synchronisation counts them through its run summary.
    elements = report.countElements(std::move(elements));
    if (!exclusions.empty())
      elements = ldap::countExcluded(std::move(elements), exclusions, search.identifyingAttribute);
    if (const int status = checkConnectionToDirectory(elements, attributes.secrets, idAttribute,
                                                     exclusions.empty() ? nullptr : &exclusions);
        status != 0)
      return status;
    if (!exclusions.empty())
      logger().info("Entries that directory.exclude leaves out: {}.", exclusions.describe());
    return 0;
  }
  // The sync check reads every entry, as a full run does, and keeps no state.
  const bool checkSync = settings.checkSync.get();
  if (!checkSync && directory.incremental.get()) {
    const IncrementalRun incremental{.stateFile = settings.stateFile,
                                     .fullReadEvery = directory.fullReadEvery.get(),
                                     .fingerprint = fingerprint,
                                     .address = directory.address.get()};
    return runIncrementalSynchronisation(settings, incremental, search, rootGroupId, exitOnError, *connection,
                                         attributes, &report)
        .status;
  }
  const SyncOutcome outcome = runSynchronisation(settings, search, rootGroupId, exitOnError, *connection,
                                                 std::move(elements), &report, nullptr, checkSync,
                                                 exclusions.empty() ? nullptr : &exclusions);
  if (outcome.status != 0 || !checkSync) return outcome.status;
  return reportSyncState(report);
}

/// What the failure report on standard error adds when the run could not
/// say where its report and metrics go (see failureNote).
std::string& unwrittenNote() {
  static std::string note;
  return note;
}

/// The run mode as the run report names it, from a tree the settings could
/// not be read from.
const char* reportModeOfTree(const Value& tree) {
  const auto on = [&](const char* key) { return settings::readSwitch(tree.get(key), "", key).peek(); };
  if (tree.get("delete_clients").truthy()) return "deletion";
  if (on("check_vesk")) return "server check";
  if (on("check_directory")) return "directory check";
  if (on("check_sync")) return "sync check";
  return on("dry_run") ? "dry run" : "synchronisation";
}

/// A run whose settings could not be built (a password file that cannot be
/// read, a refused tab repair, a settings error) still leaves its trace where
/// the settings read so far say: the log (the failure's line comes from
/// connectorMain), the run report and the metrics.
void traceUnbuiltSettings(const SettingsProgress& progress, std::exception_ptr failure) {
  const Value& tree = progress.tree;
  if (!tree.isMap()) return;
  // A tree with the file in it was checked before it was kept; the paths of
  // the command line alone are checked here. A root run writes nowhere else.
  if (!progress.fileRead) {
    try {
      requireTrustedFiles(tree);
    } catch (const Failure&) {
      return;
    }
  }
  initLogger(settings::LogSettings::fromMap(tree));
  std::vector<Value> passwords;
  for (const char* branch : {"directory", "vesk"})
    if (const Value b = tree.get(branch); b.isMap() && b.get("password").isString()) passwords.push_back(b.get("password"));
  logging::secret_filter().add_secrets(passwords);
  // A misspelt branch is named before the failure about the missing one.
  if (progress.fileRead) warnAboutUnknownKeys(tree);
  report::RunReport report(reportModeOfTree(tree));
  report.end(failure);
  const settings::ReportFiles files = settings::ReportFiles::fromMap(tree);
  // Two of the files at one path (which may be the failure itself): writing
  // either would overwrite the other.
  if (settings::fileClash(tree).empty()) report::writeReportFiles(report, files);
  if (progress.fileRead) return;
  std::vector<std::string> unwritten;
  if (!tree.get("log_file").truthy()) unwritten.emplace_back("the log file");
  if (files.reportFile.empty()) unwritten.emplace_back("the run report");
  if (files.metricsFile.empty()) unwritten.emplace_back("the metrics file");
  if (unwritten.empty()) return;
  std::string list = unwritten.front();
  for (std::size_t i = 1; i < unwritten.size(); ++i) list += (i + 1 == unwritten.size() ? " and " : ", ") + unwritten[i];
  unwrittenNote() =
      fmt::format("Not written: {}, whose places the configuration file names; it could not be read.", list);
}

}  // namespace

std::string failureNote() { return unwrittenNote(); }

int runConnector(const std::vector<std::string>& args) {
  settings::beginWarningsOfRun();
  // The settings tree is read once, into typed settings; only the warnings
  // about unknown keys and readable secrets and the start line look at the
  // tree itself.
  SettingsProgress progress;
  std::optional<Config> built;
  std::optional<settings::Settings> read;
  try {
    built.emplace(args, processEnvironment(), &progress);
    read.emplace(settings::readSettings(built->items()));
  } catch (const ExitRequest&) {
    throw;
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    try {
      traceUnbuiltSettings(progress, failure);
    } catch (...) {
      // The run's own failure is the one to report, not one of its trace.
    }
    std::rethrow_exception(failure);
  }
  const Config& config = *built;
  const settings::Settings& settings = *read;
  initLogger(settings.logging);
  maskPasswords(settings);
  // Kept in every run; written only where the settings ask for it.
  report::RunReport report(reportModeName(settings));
  std::vector<report::OverriddenSetting> overridden;
  for (const settings::Overridden& o : settings.behaviour.overridden) overridden.push_back({o.setting, o.value});
  report.setOverridden(std::move(overridden));
  // Read before the run replaces the file: the guard against a sudden drop
  // of the directory's entries compares with it.
  report.setLastSuccess(report::readLastSuccess(settings.reportFiles.reportFile));
  int status = 0;
  try {
    status = runMode(config, settings, report);
  } catch (...) {
    report.end(std::current_exception());
    report::writeReportFiles(report, settings.reportFiles);
    throw;
  }
  report.endWithStatus(status);
  report::writeReportFiles(report, settings.reportFiles);
  return status;
}

int connectorMain(const std::vector<std::string>& args) {
  // Every record of the run carries this context; it is restored however the run ends.
  const auto scope = logging::log_context(Value::map({{"instance", "directory-connector"}}));
  try {
    return runConnector(args);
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
