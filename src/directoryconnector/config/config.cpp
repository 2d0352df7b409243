#include "directoryconnector/config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <set>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/config/files.h"
#include "directoryconnector/config/options.h"
#include "directoryconnector/config/strict_modes.h"
#include "directoryconnector/config/unknown_keys.h"
#include "directoryconnector/config/yaml_document.h"
#include "directoryconnector/settings/checks.h"

namespace vdc {

namespace {

const std::string DEFAULT_PROGRAM = "run-vesk-directory-connector";

/// The map under `key` of `parent`; `name` is the key's full name for messages.
Map& requireMap(const Value& conf, Value& parent, const std::string& key, const std::string& name) {
  settings::requireMap(parent, key, name, settings::Source::ofTree(conf));
  // The reference points into the tree, so whatever a caller sets or erases through it changes
  // conf itself.
  return parent.mutableMap().at(key).mutableMap();
}

const std::string& requireText(const Value& conf, const Value& v, const std::string& name) {
  return settings::requireText(v, name, settings::Source::ofTree(conf));
}

std::string replaced(std::string s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
  return s;
}

/// The password files of the last build, by branch (see passwordFileOf).
std::map<std::string, std::string, std::less<>>& passwordFilesRead() {
  // The transparent comparator std::less<> lets passwordFileOf look up a string_view without
  // building a string first.
  static std::map<std::string, std::string, std::less<>> files;
  return files;
}

/// Reads `passwordFile` of a branch into its `password`.
void applyPasswordFile(Value& conf, const std::string& branchName, const std::optional<std::string>& credentials) {
  Value branch = conf.asMap().get(branchName);
  if (!branch.isMap() || !branch.asMap().contains("passwordFile")) return;
  const Value file = branch.mutableMap().pop("passwordFile");
  if (!file.truthy()) return;
  const std::string& path = requireText(conf, file, branchName + " -> passwordFile");
  branch.mutableMap().set("password",
                          text::strip(readTextFile(credentialOrPath(path, credentials), "password file", path)));
  passwordFilesRead()[branchName] = path;
}

/// The text with each tab replaced by the file's indentation width: the
/// greatest common divisor of the even indentation widths of the lines that
/// do not start with a tab, 4 when there are none.
std::string withoutTabs(const std::string& text, std::size_t& tabSize) {
  std::set<std::size_t> widths;
  std::size_t start = 0;
  // The bound includes text.size() so that a last line without a line feed is handled like the
  // others; start then becomes size + 1 and ends the loop.
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start && text[start] != '\t') {
      std::size_t count = 0, i = start;
      while (i < end) {
        // Counts whitespace characters, not bytes, since one character may take several bytes.
        const std::size_t len = text::whitespaceAt(text, i);
        if (!len) break;
        i += len;
        ++count;
      }
      // Odd widths are left out because a single one could pull the divisor down to 1.
      // Indentations of 4, 6 and 3 leave {4, 6}, which gives a tab width of 2; 4 and 8 give 4.
      if (count != 0 && count % 2 == 0) widths.insert(count);
    }
    start = end + 1;
  }
  tabSize = 4;
  if (!widths.empty()) {
    // gcd(0, w) is w, so starting from 0 makes the first width the initial result.
    tabSize = 0;
    for (std::size_t w : widths) tabSize = std::gcd(tabSize, w);
  }

  std::string converted;
  converted.reserve(text.size() + tabSize * 8);
  for (char c : text) {
    // Each tab becomes the same number of spaces wherever it stands, inside a value too; it is not
    // filled up to the next tab stop.
    if (c == '\t') converted.append(tabSize, ' ');
    else converted += c;
  }
  return converted;
}

/// The values of the last configuration read that YAML read otherwise than written.
std::vector<ReshapedScalar>& reshapedScalars() {
  static std::vector<ReshapedScalar> reshaped;
  return reshaped;
}

/// The keys that a map of the last configuration read holds twice, and that file.
struct RepeatedKeys {
  std::string path;
  std::vector<DuplicateKey> keys;
};

RepeatedKeys& repeatedKeys() {
  static RepeatedKeys repeated;
  return repeated;
}

/// The settings document of a configuration text: one map.
Value settingsDocument(const std::string& text, const std::string& path) {
  reshapedScalars().clear();
  repeatedKeys() = {path, {}};
  const std::optional<Value> document = parseYaml(text, path, &reshapedScalars(), &repeatedKeys().keys);
  if (!document || document->isNull())
    throw YAMLFailure(fmt::format("The configuration file {} is empty", quoteText(path)));
  if (!document->isMap())
    throw YAMLFailure(fmt::format("The configuration file {} must hold a map at the top level, not {}",
                                  quoteText(path), settings::kindOf(*document)));
  return *document;
}

/// The note about a tab repair that the last settings build made in memory
/// only (see configurationNote).
std::string& tabRepairNote() {
  static std::string note;
  return note;
}

/// Why a file with tabs is not rewritten: it is a symbolic link (rewriting
/// it would replace the link, or, followed, a file elsewhere), or its
/// document is no configuration (a Makefile read as a map). Empty: rewrite.
std::string whyConvertedInMemory(const std::string& path, const Value& document) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "it is a symbolic link";
  const Map& top = document.asMap();
  for (const auto& [key, unused] : top)
    if (!isKnownTopLevelKey(key)) return fmt::format("its top-level key {} is no setting", quoteText(key));
  if (!top.contains("directory") && !top.contains("vesk")) return "it holds neither 'directory' nor 'vesk'";
  return "";
}

/// The document of a file's text that holds tabs: converted in memory and
/// written back only once it reads as a file of settings, so that a file
/// given by mistake (a Makefile) stays untouched, byte for byte. `converted`
/// gets the document before the file is rewritten.
Value repairTabs(const std::string& path, const std::string& text, Value* converted = nullptr) {
  logger().warning("Found tabs in config. Converting to spaces...");
  std::size_t tabSize = 0;
  const std::string spaced = withoutTabs(text, tabSize);
  Value document = settingsDocument(spaced, path);
  if (converted) *converted = document;
  if (const std::string reason = whyConvertedInMemory(path, document); !reason.empty()) {
    tabRepairNote() = fmt::format("The tabs of the configuration file {} are converted for this run only, the "
                                  "file stays as it is: {}.",
                                  quoteText(path), reason);
    logger().info("{}", tabRepairNote());
    return document;
  }
  // The file as the operator named it, never a credential's copy of it.
  replaceFileContents(path, spaced, "configuration file",
                      [&] { logger().essential("Replacing tabs in {} with {} spaces.", path, tabSize); });
  return document;
}

Value readConfigFrom(const std::string& path, const std::optional<std::string>& credentials, Value* converted) {
  tabRepairNote().clear();
  const std::string text = readTextFile(credentialOrPath(path, credentials), "configuration file", path);
  if (text.find('\t') != std::string::npos) return repairTabs(path, text, converted);
  return settingsDocument(text, path);
}

}  // namespace

void convertTabs(const std::string& path) {
  tabRepairNote().clear();
  const std::string text = readTextFile(path, "configuration file");
  if (text.find('\t') != std::string::npos) repairTabs(path, text);
}

Value readConfig(const std::string& path) { return readConfigFrom(path, std::nullopt, nullptr); }

void removePrefixFromMapping(Value& conf, const std::string& objectType, const std::string& prefix) {
  requireMap(conf, conf, "mapping", "mapping");
  Map& objects = requireMap(conf, conf.mutableMap().at("mapping"), objectType, "mapping -> " + objectType);
  // The loop walks a list of the keys rather than the map, because the body removes and adds
  // entries; a renamed key is not visited again.
  for (const auto& key : objects.keys()) {
    if (key.rfind(prefix, 0) != 0) continue;
    // With the prefix "c", "cnotes" becomes "notes" and "ccx" becomes "cx": one prefix is taken
    // off, not several. If the shorter key already exists, the moved value replaces its value.
    Value moved = objects.pop(key);
    objects.set(key.substr(prefix.size()), std::move(moved));
  }
}

Value updateConfig(Value conf) {
  Map& mapping = requireMap(conf, conf, "mapping", "mapping");
  if (mapping.contains("group_name")) mapping.set("groupName", mapping.pop("group_name"));
  else mapping.set("groupName", Value::newMap());

  Map& directory = requireMap(conf, conf, "directory", "directory");
  if (!directory.contains("identifying_attribute")) directory.set("identifying_attribute", "dn");

  // The legacy directory entry wins over behaviour.group_handling when both are present. On either
  // path the strategy ends up in lower case, so "DN" is stored as "dn".
  if (directory.contains("groupStrategy")) {
    const Value strategy = directory.pop("groupStrategy");
    const std::string lowered = text::lowerAscii(requireText(conf, strategy, "directory -> groupStrategy"));
    requireMap(conf, conf, "behaviour", "behaviour").set("group_handling", lowered);
  } else {
    Map& behaviour = requireMap(conf, conf, "behaviour", "behaviour");
    if (const Value* handling = behaviour.find("group_handling"))
      behaviour.set("group_handling", text::lowerAscii(requireText(conf, *handling, "behaviour -> group_handling")));
    else
      behaviour.set("group_handling", "dn");
  }

  directory.erase("search_query_groups");
  directory.erase("searchQueryForGroups");
  mapping.erase("group");
  removePrefixFromMapping(conf, "client", "c");
  return conf;
}

namespace {

/// The options' defaults, the file's values, then the command line's.
Value mergedTree(const Value& defaults, const Value& document, const Value& parsed) {
  Value tree = defaults.clone();
  tree.mutableMap().erase("help");
  tree.mutableMap().erase("version");

  // File values: a key may be written with hyphens or underscores; the
  // underscore form wins when both are there.
  if (document.isMap()) {
    const Map& doc = document.asMap();
    for (const auto& [key, unused] : doc) {
      const std::string underscored = replaced(key, '-', '_');
      const std::string hyphened = replaced(underscored, '_', '-');
      if (const Value* v = doc.find(underscored)) tree.mutableMap().set(underscored, *v);
      else if (const Value* h = doc.find(hyphened)) tree.mutableMap().set(underscored, *h);
      else tree.mutableMap().set(underscored, Value());
    }
  }

  // Command-line values win only when they are set to something other than
  // the option's default.
  for (auto& [key, current] : tree.mutableMap()) {
    const Value given = parsed.get(key);
    if (given.truthy() && !(given == current) && !(given == defaults.get(key))) current = given;
  }
  // An empty path given for the log or one of the run's record files writes
  // none, so that a check run by hand neither logs into nor replaces what the
  // scheduled run wrote.
  for (const char* key : {"log_file", "report_file", "metrics_file", "plan_file"}) {
    const Value given = parsed.get(key);
    if (given.isString() && given.asString().empty()) tree.mutableMap().set(key, "");
  }
  return tree;
}

}  // namespace

Value buildSettings(const std::vector<std::string>& args, const EnvLookup& env, SettingsProgress* progress) {
  const ArgumentParser parser = makeParser(programName(args.empty() ? DEFAULT_PROGRAM : args.front()));
  Value defaults = Value::newMap();
  for (const auto& option : parser.options()) defaults.mutableMap().set(option.dest, option.defaultValue);

  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  const Value parsed = parser.parse(rest, env);
  const std::optional<std::string> credentials = env("CREDENTIALS_DIRECTORY");
  if (progress) {
    // Before the file is read, only a log file given on the command line is known.
    *progress = {mergedTree(defaults, Value(), parsed), false};
    // (`--log-file ""` names none: not the default's folder, which may not even exist.)
    const Value logFile = parsed.get("log_file");
    if (!logFile.truthy() || logFile == defaults.get("log_file")) progress->tree.mutableMap().set("log_file", false);
  }
  const std::string& configFile = parsed["config"].asString();
  requireTrustedConfigFile(credentialOrPath(configFile, credentials));
  Value converted;
  Value document;
  try {
    document = readConfigFrom(configFile, credentials, &converted);
  } catch (...) {
    // A file whose tabs could not be written back was read all the same;
    // its files are written to only once they are trusted.
    if (progress && converted.isMap()) {
      Value tree = mergedTree(defaults, converted, parsed);
      try {
        requireTrustedFiles(tree, credentials);
        *progress = {std::move(tree), true};
      } catch (const Failure&) {
        // Left as the command line says; the failure told is the first one.
      }
    }
    throw;
  }
  Value tree = mergedTree(defaults, document, parsed);

  // Before a password file is read or anything is written.
  requireTrustedFiles(tree, credentials);
  if (progress) *progress = {tree.clone(), true};
  passwordFilesRead().clear();
  applyPasswordFile(tree, "directory", credentials);
  applyPasswordFile(tree, "vesk", credentials);
  return updateConfig(tree);
}

std::string configurationNote() { return tabRepairNote(); }

std::string passwordFileOf(std::string_view branch) {
  const auto found = passwordFilesRead().find(branch);
  return found == passwordFilesRead().end() ? std::string() : found->second;
}

void warnAboutReadableSecrets(const Value& tree) {
  std::set<std::string> warned;
  const auto readableByAll = [&](const std::string& path) {
    struct stat st {};
    // The insert comes last, so a path is remembered only once it has proved readable, and a file
    // shared by both branches is reported once. Mode 0644 counts as readable and 0640 does not; a
    // file that cannot be examined gives no warning.
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) && warned.insert(path).second;
  };
  for (const char* branch : {"directory", "vesk"}) {
    if (const std::string file = passwordFileOf(branch); !file.empty()) {
      if (readableByAll(file))
        logger().warning("The password file {} may be read by every user of this machine; restrict it (chmod o-r).",
                         quoted(file));
      // A branch with a password file skips the check of the configuration file, whether or not a
      // warning was logged.
      continue;
    }
    // Without a password file the branch's password stands in the configuration file.
    const Value config = tree.get("config");
    if (tree.get(branch).get("password").truthy() && config.isString() && readableByAll(config.asString()))
      logger().warning("The configuration file {} holds a password and every user of this machine may read it; "
                       "restrict it (chmod o-r) or move the password to a password file.",
                       quoted(config.asString()));
  }
}

namespace {

// The settings the program takes as texts: a number there is a slip.
constexpr std::string_view kTextSettings[] = {
    "directory -> address",    "directory -> user",         "directory -> password",
    "directory -> passwordFile", "directory -> search_base", "directory -> search_query_computers",
    "vesk -> address",         "vesk -> username",          "vesk -> password",
    "vesk -> passwordFile",    "behaviour -> root_dir_in_vesk", "behaviour -> identifying_attribute",
};

bool isTextSetting(std::string_view path) {
  if (path.starts_with("mapping -> group_name -> ")) return true;
  return std::find(std::begin(kTextSettings), std::end(kTextSettings), path) != std::end(kTextSettings);
}

std::string lastKey(const std::string& path) {
  const auto arrow = path.rfind(" -> ");
  return arrow == std::string::npos ? path : path.substr(arrow + 4);
}

}  // namespace

void warnAboutReshapedValues() {
  for (const ReshapedScalar& r : reshapedScalars()) {
    // A password is named, never shown.
    if (lastKey(r.path) == "password") {
      if (r.kind == ReshapedScalar::Kind::Number && !isTextSetting(r.path)) continue;
      logger().warning("The setting {} (line {}) is not read as written: {}; write it in single quotes.",
                       quoteText(r.path), r.line,
                       r.kind == ReshapedScalar::Kind::Number
                           ? "YAML reads it as a number of another form"
                           : "in double quotes a backslash starts an escape, and YAML made a control character of it");
      continue;
    }
    if (r.kind == ReshapedScalar::Kind::Number) {
      if (!isTextSetting(r.path)) continue;
      logger().warning("The setting {} is written {}, which YAML reads as the number {} (line {}); quote it to keep "
                       "it as written: {}: '{}'",
                       quoteText(r.path), r.written, r.value.plainText(), r.line, lastKey(r.path), r.written);
      continue;
    }
    // A backslash in double quotes starts an escape: "EXAMPLE\vesk" holds a vertical tab.
    std::string single = r.written.size() >= 2 ? r.written.substr(1, r.written.size() - 2) : r.written;
    logger().warning("The setting {} is written {} (line {}): in double quotes a backslash starts an escape, so "
                     "YAML reads it with a control character, as '{}'; write it in single quotes: {}: '{}'",
                     quoteText(r.path), r.written, r.line, escapeControls(r.value.plainText()), lastKey(r.path),
                     single);
  }
}

void warnAboutDuplicateKeys() {
  const RepeatedKeys& repeated = repeatedKeys();
  const std::string source = settings::Source::ofFile(repeated.path).text();
  const auto lines = [](const DuplicateKey& d) {
    return d.firstLine == d.secondLine ? fmt::format("both on line {}", d.firstLine)
                                       : fmt::format("lines {} and {}", d.firstLine, d.secondLine);
  };
  // Every other repeated key is named before the run ends on one of a safety setting.
  std::optional<std::string> refused;
  for (const DuplicateKey& d : repeated.keys) {
    const std::vector<std::string> lost = safetySettingsIn(d.path, d.first);
    if (lost.empty()) {
      logger().warning("The key {} is given twice in {} ({}); the second one is taken.", quoteText(d.path), source,
                       lines(d));
      continue;
    }
    if (refused) continue;
    if (lost.front() == d.path) {
      refused = fmt::format("The safety setting {} is given twice in {} ({}); keep the one you mean and delete the "
                            "other.",
                            quoteText(d.path), source, lines(d));
      continue;
    }
    std::vector<std::string> quoted;
    for (const std::string& path : lost) quoted.push_back(quoteText(path));
    refused = fmt::format("The key {} is given twice in {} ({}): the second one would throw away the safety "
                          "setting{} {} of the first; merge the two into one.",
                          quoteText(d.path), source, lines(d), lost.size() == 1 ? "" : "s", text::join(quoted, ", "));
  }
  if (refused) throw ValueFailure(*refused);
}

Config::Config(const std::vector<std::string>& args, const EnvLookup& env, SettingsProgress* progress)
    : tree_(buildSettings(args, env, progress)) {}

const Value& Config::operator[](std::string_view name) const {
  // Refused before the lookup, so even a key of that form in the configuration file cannot be
  // reached this way.
  if (!name.empty() && name.front() == '_')
    throw AttributeFailure(fmt::format("Config has no attribute {}", quoteText(name)));
  return tree_.asMap().at(name);
}

}  // namespace vdc
