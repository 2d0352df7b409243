#include "directoryconnector/config/unknown_keys.h"

#include <algorithm>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/config/options.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc {

namespace {

using settings::known;
using settings::pathOf;

/// A setting that keeps a run from harming the operator's data, and what a
/// slip in its key would lose.
struct SafetySetting {
  std::string_view branch;  // "" for the top level, where the command line's limits stand
  std::string_view key;
  std::string_view loss;
};

constexpr std::string_view kBrakeLoss = "would leave the clean-up without its limit";
constexpr std::string_view kIgnoreLoss = "would leave the hand-made clients and groups it lists to the clean-up";
constexpr std::string_view kExcludeLoss = "would bring the units it leaves out back into the run";
constexpr std::string_view kIgnoreLists = "behaviour -> vesk_clients_to_ignore";

// The brakes on the clean-up, and the lists that keep hand-made objects and
// whole units out of it.
constexpr SafetySetting kSafetySettings[] = {
    {"behaviour", known("behaviour", "max_absent_clients"), kBrakeLoss},
    {"behaviour", known("behaviour", "max_entry_drop"), kBrakeLoss},
    {"", "max_absent_clients", kBrakeLoss},
    {"", "max_entry_drop", kBrakeLoss},
    {"behaviour", known("behaviour", "vesk_clients_to_ignore"), kIgnoreLoss},
    {kIgnoreLists, known(kIgnoreLists, "clients"), kIgnoreLoss},
    {kIgnoreLists, known(kIgnoreLists, "groups"), kIgnoreLoss},
    {"directory", known("directory", "exclude"), kExcludeLoss},
};

const SafetySetting* safetySettingAt(std::string_view path) {
  for (const SafetySetting& setting : kSafetySettings)
    if (pathOf(setting.branch, setting.key) == path) return &setting;
  return nullptr;
}

/// The path up to its last key ("" for a key of the top level), and that key.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path) {
  const std::size_t arrow = path.rfind(" -> ");
  if (arrow == std::string_view::npos) return {"", path};
  return {path.substr(0, arrow), path.substr(arrow + 4)};
}

// Levenshtein distance with a single row of the table: at step j of round i, row[j] still holds
// the distance for i - 1 characters of a, row[j - 1] already the one for i, and diagonal the old
// value of row[j - 1].
std::size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The keys the top level may hold: every option destination that stays in the
// tree, and the branches.
std::vector<std::string_view> topLevelKeys() {
  static const ArgumentParser parser = makeParser("run-vesk-directory-connector");
  std::vector<std::string_view> keys;
  for (const auto& option : parser.options())
    if (option.dest != "help" && option.dest != "version") keys.push_back(option.dest);
  for (const settings::KnownBranch& branch : settings::KNOWN_BRANCHES)
    if (branch.path.find(' ') == std::string_view::npos) keys.push_back(branch.path);
  keys.insert(keys.end(), settings::FILE_ONLY_TOP_LEVEL_KEYS.begin(), settings::FILE_ONLY_TOP_LEVEL_KEYS.end());
  return keys;
}

// The value at a path of keys ("directory -> connection_options") through
// maps, or null.
const Value* valueAt(const Value& tree, std::string_view path) {
  const Value* current = &tree;
  for (;;) {
    const auto arrow = path.find(" -> ");
    current = current->isMap() ? current->asMap().find(path.substr(0, arrow)) : nullptr;
    if (!current || arrow == std::string_view::npos) return current;
    path.remove_prefix(arrow + 4);
  }
}

// The map at a branch path, or null.
const Value* branchAt(const Value& tree, std::string_view path) {
  const Value* branch = valueAt(tree, path);
  return branch && branch->isMap() ? branch : nullptr;
}

void collect(const Value& map, std::string_view path, std::span<const std::string_view> known,
             std::vector<UnknownKey>& unknown) {
  for (const auto& [key, value] : map.asMap()) {
    if (std::find(known.begin(), known.end(), key) != known.end()) continue;
    unknown.push_back({settings::pathOf(path, key), closestKey(key, known)});
  }
}

}  // namespace

std::optional<std::string> closestKey(std::string_view key, std::span<const std::string_view> candidates) {
  // Short keys still get one edit, 20 letters get five. Swapped neighbours cost two edits, so
  // "hsot" brings no suggestion of "host".
  const std::size_t allowed = std::max<std::size_t>(1, key.size() / 4);
  std::optional<std::string> best;
  std::size_t bestDistance = allowed + 1;
  for (std::string_view candidate : candidates) {
    const std::size_t distance = editDistance(key, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = std::string(candidate);
    }
  }
  return best;
}

bool isKnownTopLevelKey(std::string_view key) {
  std::string underscored(key);
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  static const std::vector<std::string_view> keys = topLevelKeys();
  return std::find(keys.begin(), keys.end(), underscored) != keys.end();
}

std::vector<UnknownKey> findUnknownKeys(const Value& tree) {
  std::vector<UnknownKey> unknown;
  collect(tree, "", topLevelKeys(), unknown);
  for (const settings::KnownBranch& branch : settings::KNOWN_BRANCHES) {
    if (const Value* map = branchAt(tree, branch.path))
      collect(*map, branch.path, branch.keys, unknown);
  }
  return unknown;
}

namespace {

/// Ends the run when an unknown key most likely stands for a safety setting:
/// one misspelt, any key in the map of ignore lists, or a key of such a map
/// one level out of it (an indentation slip: `groups` directly below
/// `behaviour`).
void refuseSafetySlip(const UnknownKey& key, const std::string& source) {
  const auto [parent, name] = splitLast(key.path);
  if (key.suggestion) {
    const std::string meant = pathOf(parent, *key.suggestion);
    if (const SafetySetting* setting = safetySettingAt(meant))
      throw ValueFailure(fmt::format("Unknown key {} in {}: did you mean {}? A misspelt safety setting {}; correct "
                                     "the key.",
                                     quoteText(key.path), source, quoteText(meant), setting->loss));
  }
  if (parent == kIgnoreLists)
    throw ValueFailure(fmt::format("Unknown key {} in {}: {} holds only 'clients' and 'groups'. A misspelt safety "
                                   "setting {}; correct the key.",
                                   quoteText(key.path), source, quoteText(kIgnoreLists), kIgnoreLoss));
  for (const SafetySetting& setting : kSafetySettings) {
    if (setting.key != name || setting.branch.empty() || splitLast(setting.branch).first != parent) continue;
    throw ValueFailure(fmt::format("Unknown key {} in {}: did you mean {}? A safety setting out of its place {}; "
                                   "check the indentation.",
                                   quoteText(key.path), source, quoteText(pathOf(setting.branch, setting.key)),
                                   setting.loss));
  }
}

}  // namespace

std::vector<std::string> safetySettingsIn(std::string_view path, const Value& value) {
  std::vector<std::string> found;
  for (const SafetySetting& setting : kSafetySettings) {
    const std::string full = pathOf(setting.branch, setting.key);
    const std::string below = std::string(path) + " -> ";
    // A list inside a setting found already goes with it (the table lists the outer one first).
    if (!found.empty() && full.starts_with(found.back() + " -> ")) continue;
    if (full == path || (full.starts_with(below) && valueAt(value, std::string_view(full).substr(below.size()))))
      found.push_back(full);
  }
  return found;
}

void warnAboutUnknownKeys(const Value& tree) {
  const std::string source = settings::Source::ofTree(tree).text();
  const std::vector<UnknownKey> unknown = findUnknownKeys(tree);
  for (const UnknownKey& key : unknown) refuseSafetySlip(key, source);
  for (const UnknownKey& key : unknown) {
    if (key.suggestion)
      logger().warning("Unknown key {} in {} is ignored; did you mean {}?", quoteText(key.path), source,
                       quoteText(*key.suggestion));
    else
      logger().warning("Unknown key {} in {} is ignored.", quoteText(key.path), source);
  }
}

}  // namespace vdc
