#include "directoryconnector/config/config.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <numeric>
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
  static std::map<std::string, std::string, std::less<>> files;
  return files;
}

/// Reads `passwordFile` of a branch into its `password`.
void applyPasswordFile(Value& conf, const std::string& branchName) {
  Value branch = conf.asMap().get(branchName);
  if (!branch.isMap() || !branch.asMap().contains("passwordFile")) return;
  const Value file = branch.mutableMap().pop("passwordFile");
  if (!file.truthy()) return;
  const std::string& path = requireText(conf, file, branchName + " -> passwordFile");
  branch.mutableMap().set("password", text::strip(readTextFile(path, "password file")));
  passwordFilesRead()[branchName] = path;
}

/// The text with each tab replaced by the file's indentation width: the
/// greatest common divisor of the even indentation widths of the lines that
/// do not start with a tab, 4 when there are none.
std::string withoutTabs(const std::string& text, std::size_t& tabSize) {
  std::set<std::size_t> widths;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    if (end > start && text[start] != '\t') {
      std::size_t count = 0, i = start;
      while (i < end) {
        const std::size_t len = text::whitespaceAt(text, i);
        if (!len) break;
        i += len;
        ++count;
      }
      if (count != 0 && count % 2 == 0) widths.insert(count);
    }
    start = end + 1;
  }
  tabSize = 4;
  if (!widths.empty()) {
    tabSize = 0;
    for (std::size_t w : widths) tabSize = std::gcd(tabSize, w);
  }

  std::string converted;
  converted.reserve(text.size() + tabSize * 8);
  for (char c : text) {
    if (c == '\t') converted.append(tabSize, ' ');
    else converted += c;
  }
  return converted;
}

/// The settings document of a configuration text: one map.
Value settingsDocument(const std::string& text, const std::string& path) {
  const std::optional<Value> document = parseYaml(text, path);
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
/// given by mistake (a Makefile) stays untouched, byte for byte.
Value repairTabs(const std::string& path, const std::string& text) {
  logger().warning("Found tabs in config. Converting to spaces...");
  std::size_t tabSize = 0;
  const std::string converted = withoutTabs(text, tabSize);
  Value document = settingsDocument(converted, path);
  if (const std::string reason = whyConvertedInMemory(path, document); !reason.empty()) {
    tabRepairNote() = fmt::format("The tabs of the configuration file {} are converted for this run only, the "
                                  "file stays as it is: {}.",
                                  quoteText(path), reason);
    logger().info("{}", tabRepairNote());
    return document;
  }
  replaceFileContents(path, converted, "configuration file",
                      [&] { logger().essential("Replacing tabs in {} with {} spaces.", path, tabSize); });
  return document;
}

}  // namespace

void convertTabs(const std::string& path) {
  tabRepairNote().clear();
  const std::string text = readTextFile(path, "configuration file");
  if (text.find('\t') != std::string::npos) repairTabs(path, text);
}

Value readConfig(const std::string& path) {
  tabRepairNote().clear();
  const std::string text = readTextFile(path, "configuration file");
  if (text.find('\t') != std::string::npos) return repairTabs(path, text);
  return settingsDocument(text, path);
}

void removePrefixFromMapping(Value& conf, const std::string& objectType, const std::string& prefix) {
  requireMap(conf, conf, "mapping", "mapping");
  Map& objects = requireMap(conf, conf.mutableMap().at("mapping"), objectType, "mapping -> " + objectType);
  for (const auto& key : objects.keys()) {
    if (key.rfind(prefix, 0) != 0) continue;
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

Value buildSettings(const std::vector<std::string>& args, const EnvLookup& env) {
  const ArgumentParser parser = makeParser(programName(args.empty() ? DEFAULT_PROGRAM : args.front()));
  Value defaults = Value::newMap();
  for (const auto& option : parser.options()) defaults.mutableMap().set(option.dest, option.defaultValue);
  Value tree = defaults.clone();

  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  const Value parsed = parser.parse(rest, env);
  requireTrustedConfigFile(parsed["config"].asString());
  const Value document = readConfig(parsed["config"].asString());
  tree.mutableMap().erase("help");
  tree.mutableMap().erase("version");

  // File values: a key may be written with hyphens or underscores; the
  // underscore form wins when both are there.
  const Map& doc = document.asMap();
  for (const auto& [key, unused] : doc) {
    const std::string underscored = replaced(key, '-', '_');
    const std::string hyphened = replaced(underscored, '_', '-');
    if (const Value* v = doc.find(underscored)) tree.mutableMap().set(underscored, *v);
    else if (const Value* h = doc.find(hyphened)) tree.mutableMap().set(underscored, *h);
    else tree.mutableMap().set(underscored, Value());
  }

  // Command-line values win only when they are set to something other than
  // the option's default.
  for (auto& [key, current] : tree.mutableMap()) {
    const Value given = parsed.get(key);
    if (given.truthy() && !(given == current) && !(given == defaults.get(key))) current = given;
  }

  // Before a password file is read or anything is written.
  requireTrustedFiles(tree);
  passwordFilesRead().clear();
  applyPasswordFile(tree, "directory");
  applyPasswordFile(tree, "vesk");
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
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) && warned.insert(path).second;
  };
  for (const char* branch : {"directory", "vesk"}) {
    if (const std::string file = passwordFileOf(branch); !file.empty()) {
      if (readableByAll(file))
        logger().warning("The password file {} may be read by every user of this machine; restrict it (chmod o-r).",
                         quoted(file));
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

Config::Config(const std::vector<std::string>& args, const EnvLookup& env) : tree_(buildSettings(args, env)) {}

const Value& Config::operator[](std::string_view name) const {
  if (!name.empty() && name.front() == '_')
    throw AttributeFailure(fmt::format("Config has no attribute {}", quoteText(name)));
  return tree_.asMap().at(name);
}

}  // namespace vdc
