// The settings of a run, typed: read from the merged settings tree in one
// place (readSettings) and handed to the modules, each the part it needs.
//
// Every setting is read and checked when the settings are read. A setting
// that only some run modes need (the directory's address in a run that never
// opens the directory, say) keeps the failure found in reading it, and the
// run raises it when it first asks for the setting: each mode fails where
// and with the message it always did, and a mode that does not need a
// setting never fails for it. In the same way a warning about how a setting
// is written (a switch written as the text "false") is logged when the run
// first takes the setting (switches.h). Messages name the keys.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failures.h"
#include "common/value.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"

namespace vdc::settings {

/// A setting as read: its value, or the failure found in reading it, which
/// get() raises.
template <typename T>
class Setting {
 public:
  Setting() = default;
  Setting(T value) : value_(std::move(value)) {}
  static Setting failed(std::exception_ptr failure) {
    Setting s;
    s.failure_ = std::move(failure);
    return s;
  }

  const T& get() const {
    if (failure_) std::rethrow_exception(failure_);
    return value_;
  }
  bool ok() const { return !failure_; }

 private:
  T value_{};
  std::exception_ptr failure_;
};

/// Runs `read`; a failure it raises is kept in the setting instead.
template <typename Read>
auto readSetting(Read&& read) -> Setting<std::decay_t<decltype(read())>> {
  using T = std::decay_t<decltype(read())>;
  try {
    return Setting<T>(read());
  } catch (const Failure&) {
    return Setting<T>::failed(std::current_exception());
  }
}

// ---- logging ---------------------------------------------------------------

/// The six log settings of the top level, as written: the logging set-up
/// checks each when it comes to it and reports a malformed one on standard
/// error instead of ending the run.
struct LogSettings {
  Value logLevel;         ///< `log_level`: vesk level 0 to 9; default 4
  Value logLevelStderr;   ///< `log_level_stderr`: default 4
  Value logFile;          ///< `log_file`: path; a false value: no file; default /var/log/vesk/directory-connector.log
  Value logLevelFile;     ///< `log_level_file`: default 5
  Value maxLogSize;       ///< `max_log_size`: megabytes before the file rotates; default 5.0
  Value keepRotatedLogs;  ///< `keep_rotated_logs`: rotated files kept; default 1

  /// From a map of the six keys (the top level of the tree); a missing key is null.
  static LogSettings fromMap(const Value& map);
};

/// `report_file`, `metrics_file`, `plan_file`: where the run's report, its
/// metrics and (for a synchronisation run) its plan of changes are written
/// at its end; empty (absent, null, a false value): not written.
struct ReportFiles {
  std::string reportFile;
  std::string metricsFile;
  std::string planFile;

  /// From the top level of the tree; a value that is no text is taken as its plain text.
  static ReportFiles fromMap(const Value& map);
};

/// `state_file` of the tree's top level; empty when none.
std::string stateFileOf(const Value& tree);

/// Which two of the tree's run files (log, report, metrics, plan, state)
/// would be written at one path, as the failure that says so; empty when
/// none. A path that holds a device or a link (never written) clashes with
/// nothing.
std::string fileClash(const Value& tree);

// ---- directory -------------------------------------------------------------

/// `directory -> connection_options`: how the directory is reached.
struct DirectoryConnectionOptions {
  /// `paged_search_limit`: the page size of every search; 0 (absent, null,
  /// 0) means plain searches. Another kind than a whole number fails.
  std::int64_t pagedSearchLimit = 0;
  /// `read_only`: no writes on the connection. Default true; the deletion
  /// mode opens the connection writable whatever it says.
  Switch readOnly = true;
  /// `start_tls`: StartTLS on a plain transport. Default true.
  Switch startTls = true;
  /// `verify`: a false value switches the check of the server's certificate
  /// off; a text names the file of the authorities to trust alone. Default
  /// true: checked against the system's authorities.
  bool validateCertificate = true;
  std::string caFile;
  /// `ssl`: TLS from the first byte, whatever the port. Default false.
  Switch ssl = false;
  /// `search_timeout`: seconds one search request (a plain search, or one
  /// page of a paged search) may take; a number above 0. Default 300.
  Setting<std::chrono::milliseconds> searchTimeout = std::chrono::milliseconds(std::chrono::seconds(300));

  /// From the options map; a `paged_search_limit` of another kind raises a
  /// TypeFailure. `source` names the file in messages.
  static DirectoryConnectionOptions fromMap(const Value& options, const Source& source = {});
};

/// `directory`: the connection and the computer search.
struct DirectorySettings {
  /// `address`, `user`, `password`: required texts when the directory is opened.
  Setting<std::string> address;
  Setting<std::string> user;
  Setting<std::string> password;
  /// Whether `password` is absent, null or empty, or set to something else:
  /// a bind name without a password is refused before any connection.
  enum class PasswordGiven { Absent, Empty, Set };
  PasswordGiven passwordGiven = PasswordGiven::Absent;
  /// `search_base`: required when the directory is searched; the first
  /// base when the setting is a list.
  Setting<std::string> searchBase;
  /// `search_base` as a list of bases, searched in order (one text: one base).
  Setting<std::vector<std::string>> searchBases;
  /// `exclude`: DNs whose entries, and every entry below them, are out of
  /// the run's scope. Absent: none.
  Setting<std::vector<std::string>> exclude;
  /// `identifying_attribute`: the member of a search result that holds its
  /// DN; set to "dn" by the settings build when absent.
  Setting<std::string> identifyingAttribute;
  /// `search_query_computers`: the computer filter, required by the directory
  /// check and the synchronisation run ("Missing search configuration!").
  Setting<std::string> searchQueryComputers;
  /// `connection_options`: required when the directory is opened.
  Setting<DirectoryConnectionOptions> connectionOptions;
  /// `incremental`: a synchronisation run reads only the entries changed
  /// since the last writing run, as the state file records it. Default false.
  Switch incremental = false;
  /// `full_read_every`: hours after which an incremental run reads every
  /// entry again; a number above 0. Default 24.
  Setting<std::chrono::milliseconds> fullReadEvery = std::chrono::milliseconds(std::chrono::hours(24));
};

/// The computer filter of `search_query_computers`: a false value fails with
/// "Missing search configuration!", any other is taken as its text.
std::string searchQuery(const Value& computerQuery);

// ---- vesk ------------------------------------------------------------------

/// `vesk -> connection_options -> verify_certificate`.
struct CertificateCheck {
  /// A false value switches the check of the server's certificate off.
  bool enabled = true;
  /// A text names a CA file or a folder of hashed CA certificates, trusted alone.
  std::string caPath;
  /// The value as the log shows it ("True" when absent).
  std::string written = "True";

  static CertificateCheck fromValue(const Value& setting);
};

/// What one call to the server may take: a slow or endless answer must not hold the run.
struct CallLimits {
  /// `call_timeout`: seconds a call may take, answer included. Default 300.
  std::chrono::milliseconds duration = std::chrono::seconds(300);
  /// `max_answer_size`: the largest answer read, given in MiB. Default 64 MiB.
  std::size_t answerBytes = 64 * 1024 * 1024;

  /// From the connection options; a limit that is no number above 0 raises a ValueFailure naming it.
  static CallLimits fromMap(const Value& options);
};

/// What the server session is opened with.
struct VeskConnection {
  std::string address;   ///< the server's URL; the endpoint /rpc is added unless there
  std::string username;  ///< for HTTP basic authentication
  std::string password;
  CertificateCheck verifyCertificate;
  /// `connection_options`' `call_timeout` and `max_answer_size`, checked when the session is opened.
  Setting<CallLimits> limits;
  /// `connection_options -> proxy`: the proxy's URL, or "" for none; absent
  /// (or null): the environment's proxy variables decide.
  std::optional<std::string> proxy;

  /// From a vesk branch that holds exactly `address`, `username`, `password`
  /// and `connection_options` (a map): another key or a missing one raises a
  /// TypeFailure naming it, as does a name or password that is neither text
  /// nor number (a number is taken as written).
  static VeskConnection fromBranch(const Value& branch);
};

/// `vesk`: required in every run mode.
struct VeskSettings {
  /// `exit_on_error`: a refused action ends the run. Default false.
  Switch exitOnError = false;
  /// Whether `connection_options -> verify_certificate` is true (absent:
  /// true); false silences the HTTP client's warning about unchecked requests.
  bool verifyCertificate = true;
  /// The branch without `exit_on_error`; required when a session is opened.
  Setting<VeskConnection> connection;
};

// ---- behaviour -------------------------------------------------------------

/// `behaviour -> group_description`: the description a created group gets.
enum class GroupDescription {
  None,       ///< absent or any other value: no description
  Dn,         ///< "dn": the client's DN, less the pieces inside the group's own unit
  Directory,  ///< "directory": the unit's own `description` in the directory
};

/// `behaviour -> group_handling` ("dn" when absent; the settings build
/// always sets it, lower-cased).
struct GroupStrategy {
  enum class Handler { DnBased, UcsAtSchool };
  /// UcsAtSchool for "ucsatschool", blanks around it allowed; DnBased for
  /// every other value.
  Handler handler = Handler::DnBased;
  /// Whether the value is exactly "dn" or "ucsatschool": the clean-up phases
  /// of a strategy run only then.
  bool namedExactly = true;
  /// The value as configured.
  std::string written = "dn";

  /// From the setting; a value other than "dn" and "ucsatschool" is warned about.
  static Noted<GroupStrategy> read(const std::string& setting);
};

/// `behaviour -> override_root_dir` as the UCS@school handler reads it.
struct SchoolPlacement {
  /// The value as configured, as the log shows it ("None" when absent).
  std::string written = "None";
  /// The value in force, absent or null counting as true.
  std::string effective = "True";
  /// Whether the schools are put at the top level rather than below the
  /// root group: the value in force, read as a switch.
  Switch topLevel = true;

  static SchoolPlacement fromValue(const Value& configured);
};

/// `behaviour -> vesk_clients_to_ignore`: clients the not-in-directory
/// clean-up leaves alone.
struct IgnoreLists {
  std::vector<std::string> clients;  ///< `clients`: client ids
  std::vector<std::string> groups;   ///< `groups`: the clients in these groups, or below them

  /// From the setting: null, or a map whose lists (null counting as empty)
  /// hold ids; any other shape raises a TypeFailure naming it.
  static IgnoreLists fromValue(const Value& setting);
};

/// What the clean-up of absent clients would change on the server.
struct CleanupReach {
  /// Absent clients that it would change: with an assignment below the root
  /// group (DN strategy), or not yet gathered in "not_in_directory".
  std::size_t clients = 0;
  /// The group assignments it would remove.
  std::size_t assignments = 0;
  /// The first of those clients (at most kNamedClients), for the brake's message.
  std::vector<std::string> named;
  static constexpr std::size_t kNamedClients = 10;

  void add(std::string_view client, std::size_t removed) {
    ++clients;
    assignments += removed;
    if (named.size() < kNamedClients) named.emplace_back(client);
  }
};

/// `behaviour -> max_absent_clients`: the brake on mass clean-up, a whole
/// number of clients or "P%" of the server's clients at the start of the
/// run. Absent or null: no limit. When far more clients than usual are
/// absent from the directory (a changed search base, an account that lost
/// read rights), or the computer search found nothing at all, the clean-up
/// is skipped instead of stripping the server bare.
class AbsentClientLimit {
 public:
  /// From the behaviour branch; a malformed value is a ValueFailure naming
  /// the key and the forms it takes.
  static AbsentClientLimit fromBehaviour(const Value& behaviour);
  /// From a value (a text of digits counts as a number, as the command line
  /// gives it); messages name it `name`.
  static AbsentClientLimit fromValue(const Value& setting, std::string_view name);

  bool isSet() const { return set_; }
  /// Whether `absent` of `serverClients` clients is more than the limit allows.
  bool isExceededBy(std::size_t absent, std::size_t serverClients) const;
  /// The limit as the operator wrote it ("25", "10%").
  const std::string& text() const { return text_; }
  /// The ERROR message for a run that exceeds the limit.
  std::string refusal(std::size_t absent, std::size_t serverClients) const;

  /// Why the clean-up must not run, or empty when it may: the computer search
  /// (`searchBase`, as the message names it, quoted; `filter`) found no entry and the clean-up would change
  /// clients, which only a limit that allows them all permits; or the limit
  /// is exceeded by the clients the clean-up would change.
  std::string cleanupRefusal(const CleanupReach& reach, std::size_t serverClients, bool searchFoundNothing,
                             const std::string& searchBase, const std::string& filter) const;
  /// " The clean-up would change 'a', 'b' and 3 more. ..." for the reach's named clients.
  static std::string namedClients(const CleanupReach& reach);

 private:
  std::string name_ = "behaviour.max_absent_clients";
  bool set_ = false;
  bool percent_ = false;
  double value_ = 0;  // clients, or percent
  std::string text_;
};

/// `behaviour -> max_entry_drop`: the guard against a broken read, a share
/// such as "20%". When the directory shows more than that share fewer
/// computers than the last successful run read, the clean-up is skipped.
/// Absent or null: no guard.
class EntryDropLimit {
 public:
  /// A malformed value is a ValueFailure naming it `name` and the form it takes.
  static EntryDropLimit fromValue(const Value& setting, std::string_view name);
  bool isSet() const { return set_; }
  /// Whether `now` entries fell from `before` by more than the share.
  bool isExceededBy(long now, long before) const;
  /// The share as written ("20%").
  const std::string& text() const { return text_; }

 private:
  bool set_ = false;
  double percent_ = 0;
  std::string text_;
};

/// A setting that a command-line option replaced for one run.
struct Overridden {
  std::string setting;  ///< "behaviour.max_absent_clients"
  std::string value;    ///< as given on the command line
};

/// `behaviour`: what a run does.
struct BehaviourSettings {
  /// `root_dir_in_vesk`: the group below which the mirrored groups hang;
  /// required except by the deletion mode. Null when the value is false.
  std::optional<std::string> rootGroup;
  /// The value as the log shows it ("None" when absent).
  std::string rootGroupWritten = "None";
  /// `write_changes_to_vesk`: send the actions to the server. Default false.
  Switch writeChangesToVesk = false;
  /// `group_handling`.
  Noted<GroupStrategy> groupHandling;
  /// `group_description`. Default none.
  Noted<GroupDescription> groupDescription = GroupDescription::None;
  /// `skip_adding_clients`: create no client the server lacks. Default false.
  Switch skipAddingClients = false;
  /// `update_existing_clients`: bring existing clients and their groups up to date. Default false.
  Switch updateExistingClients = false;
  /// `prefer_location_from_directory`: an updated client leaves its old group
  /// below the root group for the place the directory shows (DN strategy). Default false.
  Switch preferLocationFromDirectory = false;
  /// `identifying_attribute`: the element member that holds the client's DN;
  /// a text, default "dn".
  Setting<std::string> identifyingAttribute;
  /// `group_not_in_directory`: gather absent clients in "not_in_directory"
  /// (UCS@school strategy only). Default false.
  Switch groupNotInDirectory = false;
  /// `override_root_dir` as the clean-up reads it: the not-in-directory
  /// clean-up runs only when true. Default true; a present null counts as false.
  Switch overrideRootDir = true;
  /// `override_root_dir` as the UCS@school handler reads it.
  SchoolPlacement schoolPlacement;
  /// `delete_empty_groups`: delete the groups below the root group that hold
  /// no client, whatever the strategy. Default false.
  Switch deleteEmptyGroups = false;
  /// `vesk_clients_to_ignore`, checked by the phase that uses it.
  Setting<IgnoreLists> veskClientsToIgnore;
  /// `max_absent_clients`, checked before any connection is opened; the
  /// command line's --max-absent-clients takes its place.
  Setting<AbsentClientLimit> maxAbsentClients;
  /// `max_entry_drop`, checked before any connection is opened; the command
  /// line's --max-entry-drop takes its place.
  Setting<EntryDropLimit> maxEntryDrop;
  /// The settings the command line replaced for this run, in that order.
  std::vector<Overridden> overridden;
  /// `send_only_changes`: leave out the group assignments the server holds
  /// already, read the group list again only after a group creation was
  /// sent, and read the hosts of all clients with one query. Default false.
  Switch sendOnlyChanges = false;

  /// From the behaviour branch.
  static BehaviourSettings fromMap(const Value& behaviour);
};

// ---- mapping ---------------------------------------------------------------

/// The directory attribute that feeds each client field; empty: not mapped.
struct ClientMapping {
  std::string id;
  std::string description;
  std::string notes;
  std::string hardwareAddress;
  std::string ipAddress;
  std::string inventoryNumber;
  std::string oneTimePassword;

  /// From `mapping -> client`: `id` is required (key failure), the others
  /// default to ""; a false value leaves a field unmapped.
  static ClientMapping fromMap(const Value& client);

  const std::string& field(std::string_view name) const;
  /// The field names in the order the update compares them.
  static constexpr std::array<std::string_view, 7> FIELDS = CLIENT_FIELDS;
  /// The fields an update compares: the mapped ones but `id`, in FIELDS order.
  std::vector<std::string_view> comparedFields() const;
  /// The attributes whose values are never shown: the one-time password's.
  std::set<std::string> secrets() const;
};

/// What the computer search asks the directory for.
struct ComputerAttributes {
  /// Each entry of `mapping -> client` in its order: the field and the
  /// attribute it names, empty when it names none.
  std::vector<std::pair<std::string, std::string>> fields;
  /// `mapping -> depot -> address_attribute`, empty when not given.
  std::string depotAddress;
  /// The attributes whose values are secrets (see secretAttributes).
  std::set<std::string> secrets;
  /// Asked for besides the mapped ones: an incremental run's anchor and
  /// change attributes. Empty otherwise.
  std::set<std::string> tracking;

  /// From the mapping branch; a mapping without `client` raises a KeyFailure.
  static ComputerAttributes fromMapping(const Value& mapping);
};

/// The attribute that `mapping -> client -> oneTimePassword` names, when it is a non-empty text.
std::set<std::string> secretAttributes(const Value& mapping);

/// `mapping -> depot`: which depot each client is put on.
struct DepotMapping {
  /// `type` as the log shows it; only "network" assigns depots.
  std::string typeWritten = "None";
  bool byNetwork = false;
  /// `address_attribute`: the attribute holding a client's address; empty:
  /// the attribute that `ipAddress` is mapped to.
  std::string addressAttribute;
  /// The networks given under depot ids, as written: a list of networks, or
  /// a value the assignment refuses with a warning when it meets it.
  std::map<std::string, Value> networks;

  static DepotMapping fromMap(const Value& depot);
  /// The networks under the depot's id; null when none are given.
  Value networksOf(const std::string& depotId) const;
};

/// `mapping`: directory attributes for the client fields, names for groups, depots.
struct MappingSettings {
  /// `client`.
  Setting<ClientMapping> client;
  /// The computer search's attributes.
  Setting<ComputerAttributes> computerAttributes;
  /// `groupName` (the file's `group_name`, which the settings build moves
  /// there; an empty map when absent): replacements for the group names taken
  /// from a DN, by the name as written. A value that is no map, or a
  /// replacement that is no text, raises a TypeFailure naming the key.
  Setting<std::map<std::string, std::string>> groupNames;
  /// `depot`, when its value is true.
  std::optional<DepotMapping> depot;

  /// From the mapping branch; `source` names the file in messages.
  static MappingSettings fromMap(const Value& mapping, const Source& source = {});
};

// ---- the whole ---------------------------------------------------------------

struct Settings {
  LogSettings logging;
  ReportFiles reportFiles;
  /// `state_file`: what an incremental run keeps for the next one; empty
  /// (absent, null, a false value): no state, every run reads everything.
  std::string stateFile;
  /// `lock_file`: the lock file of writing runs; absent or null: the default
  /// lock named after what the run writes to; empty or false: no lock.
  std::optional<std::string> lockFile;
  /// `check_directory`, `check_vesk`, `dry_run`: the run modes' switches.
  Switch checkDirectory = false;
  Switch checkVesk = false;
  Switch dryRun = false;
  /// `check_sync`: a dry run that says by its exit status whether changes are pending.
  Switch checkSync = false;
  /// `delete_clients`: true selects the deletion mode; the client paths must
  /// then be texts in a list.
  bool deleteClientsSet = false;
  Setting<std::vector<std::string>> deleteClients;

  /// `directory`, `vesk`, `behaviour`, `mapping`.
  DirectorySettings directory;
  Setting<VeskSettings> vesk;
  BehaviourSettings behaviour;
  MappingSettings mapping;
};

/// Reads the settings from a merged settings tree (see config.h). The tree
/// must hold the maps `directory`, `behaviour` and `mapping` with `client`
/// (the settings build has checked that); everything else is checked here.
Settings readSettings(const Value& tree);

}  // namespace vdc::settings
