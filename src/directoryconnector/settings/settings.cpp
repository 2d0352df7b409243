/*
 * Turns the settings tree into one typed Settings value. readSettings is the entry: it collects
 * the run's file paths and refuses two at one place, reads the switches, then passes the
 * directory, vesk, behaviour and mapping branches to readers of their own, and lets limits given
 * for one run replace those of the behaviour branch. Branch readers look up their fixed keys
 * through known(), so a new key has to be listed in known_keys.h first. Many reads are handed to
 * readSetting as callables, and a bad value throws a TypeFailure, ValueFailure or KeyFailure. The
 * two limits read here later decide, through isExceededBy, whether a run may go on with its
 * clean-up or its shrunken search result.
 */
#include "directoryconnector/settings/settings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/text.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc::settings {

namespace {

// A misspelt value does not fail the run (it never has), but the operator
// should learn that it was not understood.
SettingWarning unknownValue(std::string_view key, const Value& value, std::string_view accepted) {
  // The topic is built from the key alone, so two different bad values of one key share a topic
  // and differ in the text.
  return {.topic = "unknown value of " + std::string(key),
          .text = fmt::format("Unknown value {} of behaviour -> {}; the accepted values are {}", value.quotedText(),
                              key, accepted)};
}

// Null means None without a word; any other value that is not one of the two names also means
// None, but carries a warning for the operator.
Noted<GroupDescription> readGroupDescription(const Value& setting) {
  if (setting == Value("dn")) return GroupDescription::Dn;
  if (setting == Value("directory")) return GroupDescription::Directory;
  if (setting.isNull()) return GroupDescription::None;
  return {GroupDescription::None,
          unknownValue(known("behaviour", "group_description"), setting, "'dn' and 'directory'")};
}

// A path or name as settings write them: a text as it is, anything else in its plain form.
std::string textOf(const Value& value) { return value.isString() ? value.asString() : value.plainText(); }

// ---- the brake on mass clean-up

constexpr const char* kLimitKey = "behaviour.max_absent_clients";
// Besides naming the setting in messages, this text is what refuseLimit compares with to choose
// its wording, so a change here must keep the two in step.
constexpr const char* kDropKey = "behaviour.max_entry_drop";

// Does not return, which lets callers use it as the last branch of a check. `got` describes the
// kind of value found, not the value itself.
[[noreturn]] void refuseLimit(std::string_view name, const std::string& got) {
  // The entry-drop limit takes percentages alone, so its message must not offer a whole number.
  // Both of its names, the file's key and the command-line option, are matched here; a further
  // name for it would get the wording of the client limit below.
  if (name == kDropKey || name == "--max-entry-drop")
    throw ValueFailure(fmt::format(
        "{} must be a percentage of the computers the last successful run read, from \"0%\" to \"100%\", such "
        "as \"20%\"; got {}",
        name, got));
  throw ValueFailure(fmt::format(
      "{} must be a whole number of clients (0 or more) or a percentage of the server's clients "
      "from \"0%\" to \"100%\", such as \"10%\"; got {}",
      name, got));
}

// Completes the "got ..." part of a refusal by the value's type, as in "got a list".
std::string limitKindOf(const Value& value) {
  switch (value.type()) {
    case Value::Type::Bool: return "a truth value";
    case Value::Type::Float: return "a number with a fraction";
    case Value::Type::List: return "a list";
    case Value::Type::Map: return "a map";
    default: return "a text that is neither";
  }
}

// "12.5%" -> 12.5; anything else refused. Digits with at most one point, nothing around them.
double percentOf(const std::string& text, std::string_view name) {
  // The last character is dropped unseen, so the caller must have checked that the text ends in
  // '%'.
  const std::string number = text.substr(0, text.size() - 1);
  bool digit = false;
  bool point = false;
  for (const char c : number) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      // Signs, blanks, exponents and a second point all end here: "-5%", "1e2%" and "1.2.3%" are
      // refused.
      refuseLimit(name, "a text that is neither");
    }
  }
  // "%" and ".%" pass the loop without a digit and would otherwise be read as 0, the strictest
  // limit.
  if (!digit) refuseLimit(name, "a text that is neither");
  const double percent = std::strtod(number.c_str(), nullptr);
  // Only the upper bound needs a test, since a minus sign was refused above. "100%" passes,
  // "100.5%" does not.
  if (percent > 100) refuseLimit(name, "a percentage above 100");
  return percent;
}

// ---- the ignore lists

constexpr std::string_view kIgnoreSetting = "behaviour -> vesk_clients_to_ignore";

// One list of `vesk_clients_to_ignore`; absent or null counts as empty. A
// list of another shape fails rather than leave the clients unprotected.
std::vector<std::string> ignoreList(const Value& ignore, std::string_view name) {
  // Expects `ignore` to be null or a map, which IgnoreLists::fromValue checks before it calls.
  std::vector<std::string> out;
  const Value list = ignore.get(name);
  if (list.isNull()) return out;
  const std::string setting = pathOf(kIgnoreSetting, name);
  if (!list.isList()) failKind(setting, "a list of ids", list);
  for (const Value& item : list.asList()) {
    // Ids are not converted: an unquoted number in the list is refused as well, and the message
    // quotes the item.
    if (!item.isString()) throw TypeFailure(setting + " holds " + item.quotedText() + ", which is no id");
    out.push_back(item.asString());
  }
  return out;
}

// ---- the branches

// `directory -> search_base`: one DN, or a list of them searched in order.
std::vector<std::string> searchBasesOf(const Value& branch, const Source& source) {
  const std::string_view key = known("directory", "search_base");
  const std::string name = pathOf("directory", key);
  const Value* bases = branch.asMap().find(key);
  // Anything but a list, a missing key included, is left to requireText, so a single DN comes back
  // as a list of one.
  if (!bases || !bases->isList()) return {requireText(branch, key, name, source)};
  std::vector<std::string> out;
  for (const Value& base : bases->asList()) out.push_back(requireText(base, name, source));
  // An empty list must fail here, because readDirectory takes the first element as searchBase
  // without looking at the size.
  if (out.empty()) throw ValueFailure(fmt::format("{} in {} names no search base", quoteText(name), source.text()));
  return out;
}

// `directory -> exclude`: DNs whose entries, and those below them, the run leaves out.
std::vector<std::string> exclusionsOf(const Value& branch) {
  const std::string_view key = known("directory", "exclude");
  const std::string name = pathOf("directory", key);
  // A directory branch that is no map counts as having no exclusions here; the reads of the
  // address, user and password go through requireMap and report the shape.
  const Value exclude = branch.isMap() ? branch.get(key) : Value();
  if (exclude.isNull()) return {};
  std::vector<std::string> out;
  // One DN may be written without a list around it.
  if (exclude.isString()) return {exclude.asString()};
  if (!exclude.isList()) failKind(name, "a list of DNs", exclude);
  for (const Value& dn : exclude.asList()) out.push_back(requireText(dn, name));
  return out;
}

// Fills the settings of the directory branch. Most values are read inside a readSetting callable,
// so that a failure arises within the setting it belongs to.
DirectorySettings readDirectory(const Value& tree, const Source& source) {
  constexpr std::string_view kBranch = "directory";
  // A lambda and not a reference taken once: the check of the branch then runs inside each
  // callable that uses it, not ahead of them all.
  const auto branch = [&]() -> const Value& { return requireMap(tree, kBranch, kBranch, source); };
  const auto text = [&](std::string_view key) {
    return readSetting([&] { return requireText(branch(), key, pathOf(kBranch, key), source); });
  };
  DirectorySettings d;
  d.address = text(known(kBranch, "address"));
  d.user = text(known(kBranch, "user"));
  d.password = text(known(kBranch, "password"));
  const Value branchValue = tree.get(kBranch);
  const Value* password = branchValue.isMap() ? branchValue.asMap().find(known(kBranch, "password")) : nullptr;
  // Tells three cases apart. Without the key passwordGiven keeps its default; a key with null or
  // an empty text gives Empty; anything else, such as a password of digits that YAML reads as a
  // number, gives Set.
  if (password) {
    const bool set = password->isString() ? !password->asString().empty() : !password->isNull();
    d.passwordGiven = set ? DirectorySettings::PasswordGiven::Set : DirectorySettings::PasswordGiven::Empty;
  }
  d.searchBases = readSetting([&] { return searchBasesOf(branch(), source); });
  // Must follow the line above, as it takes the first of the bases already read; searchBasesOf
  // makes sure there is one.
  d.searchBase = readSetting([&] { return d.searchBases.get().front(); });
  d.exclude = readSetting([&] { return exclusionsOf(tree.get(kBranch)); });
  d.identifyingAttribute = text(known(kBranch, "identifying_attribute"));
  d.searchQueryComputers =
      readSetting([&] { return searchQuery(branch().get(known(kBranch, "search_query_computers"))); });
  d.connectionOptions = readSetting([&] {
    return DirectoryConnectionOptions::fromMap(
        requireMap(branch(), known(kBranch, "connection_options"), "directory -> connection_options", source), source);
  });
  const std::string_view incremental = known(kBranch, "incremental");
  d.incremental = readSwitch(branchValue.get(incremental, false), kBranch, incremental);
  const std::string_view fullReadEvery = known(kBranch, "full_read_every");
  d.fullReadEvery = readSetting([&] {
    const double hours = requireLimit(branch(), fullReadEvery, pathOf(kBranch, fullReadEvery), 24.0, source);
    // Hours become milliseconds: 1.5 gives 5400000. The cap of 1e9 hours comes to 3.6e15 ms, which
    // fits 64 bits; without it a huge number would overflow in the cast.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(hours, 1e9) * 3600 * 1000));
  });
  return d;
}

// Reads the certificate switch and exit_on_error itself, and leaves the rest of the branch to
// VeskConnection::fromBranch.
VeskSettings readVesk(const Value& tree, const Source& source) {
  constexpr std::string_view kBranch = "vesk";
  const Value* found = tree.isMap() ? tree.asMap().find(kBranch) : nullptr;
  // A missing branch is a KeyFailure with the bare name; a branch of the wrong shape is left to
  // requireMap.
  if (!found) throw KeyFailure(quoteText(kBranch));
  const Value& branch = requireMap(*found, kBranch, source);
  VeskSettings v;
  Value verify = true;
  constexpr std::string_view kExit = known(kBranch, "exit_on_error");
  if (const Value* options = branch.asMap().find(known(kBranch, "connection_options"))) {
    // Checked here only if the key is present. Without it `verify` stays true, and it is
    // fromBranch that refuses the branch for the missing key.
    requireMap(*options, "vesk -> connection_options", source);
    verify = options->get(known("vesk -> connection_options", "verify_certificate"), true);
  }
  // Only on or off: a path to a CA file counts as on here, and the path itself is kept by
  // CertificateCheck.
  v.verifyCertificate = verify.truthy();
  v.exitOnError = readSwitch(branch.get(kExit, false), kBranch, kExit);
  // The session is opened with the rest of the branch.
  Value session = Value::newMap();
  // exit_on_error has to be left out of the copy, because fromBranch throws on a key other than
  // its own four. The tree itself stays unchanged.
  for (const auto& [key, value] : branch.asMap())
    if (key != kExit) session.mutableMap().set(key, value);
  v.connection = readSetting([&] { return VeskConnection::fromBranch(session); });
  return v;
}

}  // namespace

// Reads the behaviour branch, with a fallback for each switch. Switches and names take an odd
// value with readSwitch or a warning, while the ignore lists and the two limits can throw and so
// go through readSetting.
BehaviourSettings BehaviourSettings::fromMap(const Value& behaviour) {
  constexpr std::string_view kBranch = "behaviour";
  const auto flag = [&](std::string_view key, bool fallback) {
    return readSwitch(behaviour.get(key, fallback), kBranch, key);
  };
  BehaviourSettings b;
  const Value root = behaviour.get(known(kBranch, "root_dir_in_vesk"));
  // The written form is kept even for a null or empty value, whereas rootGroup is set only when
  // there is something to use.
  b.rootGroupWritten = root.plainText();
  if (root.truthy()) b.rootGroup = textOf(root);
  b.writeChangesToVesk = flag(known(kBranch, "write_changes_to_vesk"), false);
  // The default "dn" is an exact name, so a file without the key causes no warning.
  b.groupHandling = GroupStrategy::read(textOf(behaviour.get(known(kBranch, "group_handling"), "dn")));
  b.groupDescription = readGroupDescription(behaviour.get(known(kBranch, "group_description")));
  b.skipAddingClients = flag(known(kBranch, "skip_adding_clients"), false);
  b.updateExistingClients = flag(known(kBranch, "update_existing_clients"), false);
  b.preferLocationFromDirectory = flag(known(kBranch, "prefer_location_from_directory"), false);
  const std::string_view attribute = known(kBranch, "identifying_attribute");
  b.identifyingAttribute =
      readSetting([&] { return requireText(behaviour.get(attribute, "dn"), pathOf(kBranch, attribute)); });
  b.groupNotInDirectory = flag(known(kBranch, "group_not_in_directory"), false);
  b.overrideRootDir = flag(known(kBranch, "override_root_dir"), true);
  // Reads the key again without a fallback: SchoolPlacement needs to see null to tell what was
  // written from what takes effect. It treats null as true, which matches the fallback on the line
  // above.
  b.schoolPlacement = SchoolPlacement::fromValue(behaviour.get(known(kBranch, "override_root_dir")));
  b.deleteEmptyGroups = flag(known(kBranch, "delete_empty_groups"), false);
  b.veskClientsToIgnore =
      readSetting([&] { return IgnoreLists::fromValue(behaviour.get(known(kBranch, "vesk_clients_to_ignore"))); });
  b.maxAbsentClients = readSetting([&] { return AbsentClientLimit::fromBehaviour(behaviour); });
  b.maxEntryDrop = readSetting(
      [&] { return EntryDropLimit::fromValue(behaviour.get(known(kBranch, "max_entry_drop")), kDropKey); });
  b.sendOnlyChanges = flag(known(kBranch, "send_only_changes"), false);
  return b;
}

namespace {

// Builds the table from a directory group's name to its replacement. An absent key gives an empty
// table, not a failure, and a replacement that is no text is reported with the group's name in the
// path.
std::map<std::string, std::string> groupNamesOf(const Value& mapping, const Source& source) {
  const std::string_view key = known("mapping", "groupName");
  const Value names = mapping.contains(key) ? mapping[key] : Value::newMap();
  // Named as the operator writes it: the settings build moves the file's
  // group_name to groupName.
  const std::string name = pathOf("mapping", known("mapping", "group_name"));
  requireMap(names, name, source);
  std::map<std::string, std::string> out;
  for (const auto& [group, replacement] : names.asMap())
    out.emplace(group, requireText(replacement, pathOf(name, group), source));
  return out;
}

}  // namespace

// The client mapping is read twice on purpose: as the fixed fields of ClientMapping and, with all
// keys as written, by ComputerAttributes.
MappingSettings MappingSettings::fromMap(const Value& mapping, const Source& source) {
  MappingSettings m;
  m.client = readSetting([&] { return ClientMapping::fromMap(mapping[known("mapping", "client")]); });
  m.computerAttributes = readSetting([&] { return ComputerAttributes::fromMapping(mapping); });
  m.groupNames = readSetting([&] { return groupNamesOf(mapping, source); });
  const Value depot = mapping.get(known("mapping", "depot"));
  // Null or an empty map leaves the depot mapping as constructed.
  if (depot.truthy()) m.depot = DepotMapping::fromMap(depot);
  return m;
}

namespace {

// Returns the paths in the order given; the first item that is no text fails the whole list.
std::vector<std::string> clientPaths(const Value& deleteClients) {
  // A text in place of the list would otherwise be taken apart into one-letter names.
  if (!deleteClients.isList()) throw TypeFailure("'delete_clients' must be a list of client paths");
  std::vector<std::string> paths;
  for (const Value& path : deleteClients.asList()) {
    if (!path.isString()) throw TypeFailure(fmt::format("The client path {} is not a text", path.quotedText()));
    paths.push_back(path.asString());
  }
  return paths;
}

}  // namespace

// Keeps the values as they stand in the tree, without checks; a user such as fileClash has to turn
// logFile into a path itself.
LogSettings LogSettings::fromMap(const Value& map) {
  return {.logLevel = map.get("log_level"),
          .logLevelStderr = map.get("log_level_stderr"),
          .logFile = map.get("log_file"),
          .logLevelFile = map.get("log_level_file"),
          .maxLogSize = map.get("max_log_size"),
          .keepRotatedLogs = map.get("keep_rotated_logs")};
}

// An empty path stands for a file that is not wanted, and fileClash passes over it.
ReportFiles ReportFiles::fromMap(const Value& map) {
  const auto path = [&](const char* key) {
    const Value value = map.get(key);
    return value.truthy() ? textOf(value) : std::string();
  };
  return {.reportFile = path("report_file"), .metricsFile = path("metrics_file"), .planFile = path("plan_file")};
}

// Reads the options of the directory connection. An option that is absent gets its fallback, so an
// empty map is enough.
DirectoryConnectionOptions DirectoryConnectionOptions::fromMap(const Value& options, const Source& source) {
  constexpr std::string_view kBranch = "directory -> connection_options";
  DirectoryConnectionOptions o;
  const std::string_view pageSizeKey = known(kBranch, "paged_search_limit");
  const Value pageSize = options.get(pageSizeKey, 0);
  // The test for a true value comes first so that an empty text is not refused: like null and 0,
  // it ends as a limit of 0 below.
  if (pageSize.truthy() && pageSize.isString()) {
    // The kind and its first words stay those of the generic type check; the rest says which key and how to fix it.
    throw TypeFailure(fmt::format("expected int, got str: {} is {}; write the number without quotes",
                                  pathOf(kBranch, pageSizeKey), pageSize.quotedText()));
  }
  o.pagedSearchLimit = pageSize.truthy() ? pageSize.asInt() : 0;
  const auto flag = [&](std::string_view key, bool fallback) {
    return readSwitch(options.get(key, fallback), kBranch, key);
  };
  o.readOnly = flag(known(kBranch, "read_only"), true);
  o.startTls = flag(known(kBranch, "start_tls"), true);
  const Value verify = options.get(known(kBranch, "verify"), true);
  o.validateCertificate = verify.truthy();
  // `verify` does two jobs: false switches the check off, true keeps it on, and a text keeps it on
  // and names the CA file. caFile therefore stays as it was unless a text was given.
  if (o.validateCertificate && verify.isString()) o.caFile = verify.asString();
  o.ssl = flag(known(kBranch, "ssl"), false);
  const std::string_view searchTimeout = known(kBranch, "search_timeout");
  // The fallback is the field's own initial value, which the callable reads before the assignment
  // replaces it.
  o.searchTimeout = readSetting([&] {
    return requireSeconds(options, searchTimeout, pathOf(kBranch, searchTimeout), o.searchTimeout.get(), source);
  });
  return o;
}

// An absent or empty query fails instead of being sent as an empty filter.
std::string searchQuery(const Value& computerQuery) {
  if (!computerQuery.truthy()) throw ValueFailure("Missing search configuration!");
  return computerQuery.plainText();
}

// `written` keeps the setting's plain form beside its meaning. caPath is filled only by a text, so
// true means a check without a path of its own.
CertificateCheck CertificateCheck::fromValue(const Value& setting) {
  CertificateCheck check;
  check.written = setting.plainText();
  check.enabled = setting.truthy();
  if (check.enabled && setting.isString()) check.caPath = setting.asString();
  return check;
}

// Takes exactly four keys, all required. Surplus keys are refused first and missing ones next, so
// the reads further down can rely on every key being there.
VeskConnection VeskConnection::fromBranch(const Value& branch) {
  // The order matters: the values are picked below by position, the address at 0 and the
  // connection options at 3.
  static constexpr std::string_view kKeys[] = {known("vesk", "address"), known("vesk", "username"),
                                               known("vesk", "password"), known("vesk", "connection_options")};
  requireMap(branch, "vesk");
  for (const auto& [key, value] : branch.asMap()) {
    bool isKey = false;
    for (std::string_view k : kKeys) isKey = isKey || key == k;
    // The session takes exactly these: the run driver has taken the others out.
    if (!isKey) throw TypeFailure(fmt::format("getSession() got an unexpected keyword argument {}", quoteText(key)));
  }
  for (std::string_view k : kKeys) {
    if (!branch.contains(k)) throw TypeFailure(fmt::format("getSession() missing required argument {}", quoteText(k)));
  }
  const auto text = [&](std::string_view key) {
    const Value& value = branch[key];
    if (value.isString()) return value.asString();
    // Numbers are sent as written, as a password of digits in YAML comes as one.
    if (value.isInt() || value.isFloat()) return value.plainText();
    // Neither a text nor a number, for example null, a list or a truth value: failKind has to
    // throw, since the lambda has nothing to return.
    failKind(pathOf("vesk", key), "a text", value);
  };
  VeskConnection c;
  c.address = text(kKeys[0]);
  c.username = text(kKeys[1]);
  c.password = text(kKeys[2]);
  const Value& options = requireMap(branch[kKeys[3]], "vesk -> connection_options");
  c.verifyCertificate =
      CertificateCheck::fromValue(options.get(known("vesk -> connection_options", "verify_certificate"), true));
  c.limits = readSetting([&] { return CallLimits::fromMap(options); });
  constexpr std::string_view kProxy = known("vesk -> connection_options", "proxy");
  // Null counts as not given and leaves `proxy` at its default; a text has the blanks around it
  // removed.
  if (const Value proxy = options.get(kProxy); !proxy.isNull()) {
    if (!proxy.isString()) failKind(pathOf("vesk -> connection_options", kProxy), "a text", proxy);
    c.proxy = text::stripAscii(proxy.asString());
  }
  return c;
}

// The fallbacks come from a default-constructed CallLimits, so the defaults are kept in one place.
CallLimits CallLimits::fromMap(const Value& options) {
  constexpr std::string_view kBranch = "vesk -> connection_options";
  const std::string_view callTimeout = known(kBranch, "call_timeout");
  const std::string_view maxAnswer = known(kBranch, "max_answer_size");
  const CallLimits defaults;
  // The setting is in megabytes and the field in bytes, so the default is divided here and
  // multiplied back below. A setting of 1.5 becomes 1572864 bytes.
  const double megabytes = requireLimit(options, maxAnswer, pathOf(kBranch, maxAnswer),
                                        static_cast<double>(defaults.answerBytes) / (1024 * 1024));
  // Far past any real answer, and within what a size holds.
  const double bytes = std::min(megabytes * 1024 * 1024, 1e18);
  CallLimits limits;
  limits.duration = requireSeconds(options, callTimeout, pathOf(kBranch, callTimeout), defaults.duration);
  // A tiny setting such as 0.0000001 MB is cut to 0 bytes by the cast; the limit is kept at 1 or
  // more.
  limits.answerBytes = std::max<std::size_t>(1, static_cast<std::size_t>(bytes));
  return limits;
}

// Always yields a usable strategy: a name that is not understood falls back to the DN-based
// handler, with a warning.
Noted<GroupStrategy> GroupStrategy::read(const std::string& name) {
  // Only the school name is matched loosely. " UcsAtSchool " selects the school handler but is not
  // namedExactly, so it still warns; "DN" gets the DN-based handler by falling through, and warns
  // too.
  const bool school = text::lower(text::strip(name)) == "ucsatschool";
  const GroupStrategy strategy{.handler = school ? Handler::UcsAtSchool : Handler::DnBased,
                               .namedExactly = name == (school ? "ucsatschool" : "dn"),
                               .written = name};
  if (strategy.namedExactly) return strategy;
  return {strategy, unknownValue(known("behaviour", "group_handling"), Value(name), "'dn' and 'ucsatschool'")};
}

// Keeps the value as written next to the one that takes effect: null is written as null but acts
// as true.
SchoolPlacement SchoolPlacement::fromValue(const Value& configured) {
  const Value effective = configured.isNull() ? Value(true) : configured;
  return {.written = configured.plainText(),
          .effective = effective.plainText(),
          .topLevel = readSwitch(effective, "behaviour", known("behaviour", "override_root_dir"))};
}

// Null is let through and gives two empty lists; any other value must be a map.
IgnoreLists IgnoreLists::fromValue(const Value& ignore) {
  if (!ignore.isNull()) requireMap(ignore, kIgnoreSetting);
  IgnoreLists lists;
  lists.clients = ignoreList(ignore, known(kIgnoreSetting, "clients"));
  lists.groups = ignoreList(ignore, known(kIgnoreSetting, "groups"));
  return lists;
}

// The key is passed along as the limit's name, which refusals show to the operator.
AbsentClientLimit AbsentClientLimit::fromBehaviour(const Value& behaviour) {
  return fromValue(behaviour.get(known("behaviour", "max_absent_clients")), kLimitKey);
}

// Accepts a whole number of clients or a percentage. Null returns a limit that is not set, which
// isExceededBy never finds exceeded.
AbsentClientLimit AbsentClientLimit::fromValue(const Value& setting, std::string_view name) {
  AbsentClientLimit limit;
  limit.name_ = std::string(name);
  if (setting.isNull()) return limit;
  // The command line gives a text: a whole number of clients stays one.
  if (setting.isString() && !setting.asString().empty() &&
      setting.asString().find_first_not_of("0123456789") == std::string::npos) {
    // Reads the digits as an integer and starts over, which ends after one step as the value is
    // then an int. Taking at most 18 digits keeps std::stoll from throwing, since the largest
    // 64-bit value has 19.
    return fromValue(Value(static_cast<std::int64_t>(std::stoll(setting.asString().substr(0, 18)))), name);
  }
  if (setting.isInt()) {
    if (setting.asInt() < 0) refuseLimit(name, "a negative number");
    // value_ holds a count here and a percentage in the branch below; percent_ tells isExceededBy
    // which.
    limit.value_ = static_cast<double>(setting.asInt());
    limit.text_ = std::to_string(setting.asInt());
  } else if (setting.isString() && setting.asString().ends_with('%')) {
    limit.percent_ = true;
    limit.value_ = percentOf(setting.asString(), name);
    limit.text_ = setting.asString();
  } else {
    refuseLimit(name, limitKindOf(setting));
  }
  limit.set_ = true;
  return limit;
}

// Takes a percentage or null and nothing else; null leaves the limit unset.
EntryDropLimit EntryDropLimit::fromValue(const Value& setting, std::string_view name) {
  EntryDropLimit limit;
  if (setting.isNull()) return limit;
  if (!setting.isString() || !setting.asString().ends_with('%')) refuseLimit(name, limitKindOf(setting));
  limit.percent_ = percentOf(setting.asString(), name);
  limit.text_ = setting.asString();
  limit.set_ = true;
  return limit;
}

// Compares this run's number of entries with that of an earlier one. Without an earlier count, or
// when the number did not fall, there is no drop to judge.
bool EntryDropLimit::isExceededBy(long now, long before) const {
  if (!set_ || before <= 0 || now >= before) return false;
  // A drop of exactly the limit still passes. With 20% and 200 entries before, 40 may go: 160 now
  // is accepted, 159 is not.
  return static_cast<double>(before - now) > percent_ * static_cast<double>(before) / 100.0;
}

// Strictly more than the limit is needed. 10% of 250 server clients allows 25, so 26 absent ones
// exceed it; a limit of 0 is exceeded by the first.
bool AbsentClientLimit::isExceededBy(std::size_t absent, std::size_t serverClients) const {
  if (!set_) return false;
  const double allowed = percent_ ? value_ * static_cast<double>(serverClients) / 100.0 : value_;
  return static_cast<double>(absent) > allowed;
}

// Only words the message, without testing the limit; it shows the limit as the operator wrote it,
// by the name it was read under.
std::string AbsentClientLimit::refusal(std::size_t absent, std::size_t serverClients) const {
  return fmt::format(
      "{} of {} clients on the server are absent from the directory, more than {} allows ({}); the clean-up "
      "is skipped. Check the search base, the filter and the account's read rights, or raise the limit.",
      absent, serverClients, name_, text_);
}

// Returns the reason to skip the clean-up, or an empty text when it may go ahead.
std::string AbsentClientLimit::cleanupRefusal(const CleanupReach& reach, std::size_t serverClients,
                                              bool searchFoundNothing, const std::string& searchBase,
                                              const std::string& filter) const {
  if (reach.clients == 0) return {};
  // An empty search result stops the clean-up even when no limit is set, as it more likely points
  // to a wrong base or filter than to an empty directory. Only a limit that is set and not
  // exceeded lets it through: with 100% and 40 of 40 clients, 40 are allowed and 40 is not more.
  if (searchFoundNothing && !(set_ && !isExceededBy(reach.clients, serverClients))) {
    return fmt::format(
        "The search for computers below {} with the filter {} found no entry, yet the clean-up would remove {} group "
        "assignment{} of {} client{}; it is skipped. Check the search base, the filter and the account's read "
        "rights. If the directory really holds no computers, allow it for one run with {}: \"100%\".",
        searchBase, quoteText(filter), reach.assignments, reach.assignments == 1 ? "" : "s",
        reach.clients, reach.clients == 1 ? "" : "s", kLimitKey);
  }
  if (isExceededBy(reach.clients, serverClients)) return refusal(reach.clients, serverClients) + namedClients(reach);
  return {};
}

// Starts with a blank because it is appended to the text of refusal(); with no names it adds
// nothing.
std::string AbsentClientLimit::namedClients(const CleanupReach& reach) {
  if (reach.named.empty()) return {};
  std::vector<std::string> names;
  for (const std::string& client : reach.named) names.push_back(quoteText(client));
  std::string more;
  // `named` may hold fewer names than there are clients: 12 clients with 10 named end in "and 2
  // more".
  if (reach.clients > reach.named.size()) more = fmt::format(" and {} more", reach.clients - reach.named.size());
  return fmt::format(" The clean-up would change {}{}. To let it through for one run: --max-absent-clients 100%.",
                     text::join(names, ", "), more);
}

ClientMapping ClientMapping::fromMap(const Value& client) {
  // A false value (null, the empty text, false) leaves the field unmapped.
  const auto attributeName = [](const Value& v) { return v.truthy() ? v.asString() : std::string(); };
  const auto text = [&](std::string_view key) { return attributeName(client.get(key)); };
  ClientMapping m;
  // Read with [] where the other fields use get, whose null for an absent key simply leaves a
  // field unmapped.
  m.id = attributeName(client[std::string_view("id")]);
  m.description = text("description");
  m.notes = text("notes");
  m.hardwareAddress = text("hardwareAddress");
  m.ipAddress = text("ipAddress");
  m.inventoryNumber = text("inventoryNumber");
  m.oneTimePassword = text("oneTimePassword");
  return m;
}

// Gives the directory attribute mapped to a client field, empty if unmapped. A name added to
// FIELDS needs a line here too, or comparedFields fails with the KeyFailure below.
const std::string& ClientMapping::field(std::string_view name) const {
  if (name == "id") return id;
  if (name == "description") return description;
  if (name == "notes") return notes;
  if (name == "hardwareAddress") return hardwareAddress;
  if (name == "ipAddress") return ipAddress;
  if (name == "inventoryNumber") return inventoryNumber;
  if (name == "oneTimePassword") return oneTimePassword;
  throw KeyFailure(quoteText(name));
}

// Keeps the order of FIELDS and drops the id as well as fields without an attribute.
std::vector<std::string_view> ClientMapping::comparedFields() const {
  std::vector<std::string_view> fields;
  for (std::string_view name : FIELDS)
    if (name != "id" && !field(name).empty()) fields.push_back(name);
  return fields;
}

// The set holds the name of the attribute that carries the one-time password, not a password.
std::set<std::string> ClientMapping::secrets() const {
  if (oneTimePassword.empty()) return {};
  return {oneTimePassword};
}

// Goes over all keys present under `client`, not just the known fields; one without an attribute
// is kept with an empty name.
ComputerAttributes ComputerAttributes::fromMapping(const Value& mapping) {
  ComputerAttributes a;
  for (const auto& [field, name] : mapping["client"].asMap())
    a.fields.emplace_back(field, name.truthy() ? name.plainText() : std::string());
  const Value address = mapping.get("depot").get("address_attribute");
  if (address.truthy()) a.depotAddress = address.plainText();
  a.secrets = secretAttributes(mapping);
  return a;
}

// Works on the raw mapping, so it needs no ClientMapping. A missing client or field gives an empty
// set, as does a value that is not a text.
std::set<std::string> secretAttributes(const Value& mapping) {
  const Value secret = mapping.get("client").get("oneTimePassword");
  if (secret.isString() && secret.truthy()) return {secret.asString()};
  return {};
}

// Only the exact type "network" sets byNetwork; typeWritten keeps whatever was written.
DepotMapping DepotMapping::fromMap(const Value& depot) {
  DepotMapping d;
  const Value type = depot.get("type");
  d.typeWritten = type.plainText();
  d.byNetwork = type == Value("network");
  const Value address = depot.get("address_attribute");
  if (address.truthy()) d.addressAttribute = textOf(address);
  // Depot ids are the operator's own names, so no key is filtered out: `type` and
  // `address_attribute` land in the table as well.
  if (depot.isMap())
    for (const auto& [key, value] : depot.asMap()) d.networks.emplace(key, value);
  return d;
}

// An unlisted depot gives null, not a failure.
Value DepotMapping::networksOf(const std::string& depotId) const {
  const auto found = networks.find(depotId);
  return found == networks.end() ? Value() : found->second;
}

// Shared by readSettings and fileClash, so that the path checked is the path used.
std::string stateFileOf(const Value& tree) {
  const Value stateFile = tree.get("state_file");
  return stateFile.truthy() ? textOf(stateFile) : std::string();
}

// Describes the first pair of the run's files that share a path, or returns an empty text. It
// reads the tree directly and can therefore run before the Settings are complete.
std::string fileClash(const Value& tree) {
  const LogSettings logging = LogSettings::fromMap(tree);
  const ReportFiles reportFiles = ReportFiles::fromMap(tree);
  const std::string stateFile = stateFileOf(tree);
  // Compares by the text of the path, made absolute: "out/../plan.json" and "plan.json" are the
  // same place. Links are not followed.
  const auto where = [](const std::string& path) {
    return path.empty() ? std::string() : std::filesystem::absolute(path).lexically_normal().string();
  };
  // A device or link at the path (/dev/null given for "none") is never written.
  const auto written = [](const std::string& path) {
    // lstat looks at the link itself, so a link is no regular file. A path that does not exist yet
    // does count, as the run may create it.
    struct stat st {};
    return !path.empty() && (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode));
  };
  const std::string logFile = logging.logFile.truthy() ? textOf(logging.logFile) : std::string();
  const std::pair<const char*, std::string> files[] = {{"log file", logFile},
                                                       {"run report", reportFiles.reportFile},
                                                       {"metrics file", reportFiles.metricsFile},
                                                       {"plan file", reportFiles.planFile},
                                                       {"state file", stateFile}};
  // Each pair is looked at once. Testing the first of the two is enough: equal places mean the
  // same file, and an empty second path never equals an absolute one.
  for (std::size_t i = 0; i < std::size(files); ++i)
    for (std::size_t j = i + 1; j < std::size(files); ++j)
      if (written(files[i].second) && where(files[i].second) == where(files[j].second))
        return fmt::format("The {} and the {} are both {}: give each a file of its own", files[i].first,
                           files[j].first, quoteText(files[j].second));
  return {};
}

// Reads everything in a fixed order; a file clash throws before any branch is looked at.
Settings readSettings(const Value& tree) {
  const Source source = Source::ofTree(tree);
  Settings s;
  s.logging = LogSettings::fromMap(tree);
  s.reportFiles = ReportFiles::fromMap(tree);
  s.stateFile = stateFileOf(tree);
  // Two of the run's files at one path overwrite each other, and what the
  // first held is lost without a word (a plan file given the report's path).
  if (std::string clash = fileClash(tree); !clash.empty()) throw ValueFailure(std::move(clash));
  // Three cases: absent or null keeps the default lock file, a false or empty value gives an empty
  // path, and anything else is the path.
  if (const Value lock = tree.get("lock_file"); !lock.isNull()) s.lockFile = lock.truthy() ? textOf(lock) : "";
  s.checkDirectory = readSwitch(tree.get("check_directory"), "", "check_directory");
  s.checkVesk = readSwitch(tree.get("check_vesk"), "", "check_vesk");
  s.dryRun = readSwitch(tree.get("dry_run"), "", "dry_run");
  s.checkSync = readSwitch(tree.get("check_sync"), "", "check_sync");
  const Value deleteClients = tree.get("delete_clients");
  s.deleteClientsSet = deleteClients.truthy();
  // clientPaths throws for all but a list, null included, so it runs inside readSetting;
  // deleteClientsSet is taken from the raw value and needs no list.
  s.deleteClients = readSetting([&] { return clientPaths(deleteClients); });
  s.directory = readDirectory(tree, source);
  s.vesk = readSetting([&] { return readVesk(tree, source); });
  s.behaviour = BehaviourSettings::fromMap(tree.get("behaviour"));
  // The command line's limits for one run take the place of the file's.
  if (const Value absent = tree.get("max_absent_clients"); !absent.isNull()) {
    // Has to come after the behaviour branch is assigned, which would otherwise overwrite it. The
    // option's name goes in so that a refusal names what the operator typed.
    s.behaviour.maxAbsentClients =
        readSetting([&] { return AbsentClientLimit::fromValue(absent, "--max-absent-clients"); });
    // Records under the file's key that its limit was replaced, together with the value given for
    // this run.
    s.behaviour.overridden.push_back({kLimitKey, absent.plainText()});
  }
  // The same replacement for the entry-drop limit; null means the option was not given and the
  // file's limit stands.
  if (const Value drop = tree.get("max_entry_drop"); !drop.isNull()) {
    s.behaviour.maxEntryDrop = readSetting([&] { return EntryDropLimit::fromValue(drop, "--max-entry-drop"); });
    s.behaviour.overridden.push_back({kDropKey, drop.plainText()});
  }
  s.mapping = MappingSettings::fromMap(tree.get("mapping"), source);
  return s;
}

}  // namespace vdc::settings
