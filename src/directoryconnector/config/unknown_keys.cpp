#include "directoryconnector/config/unknown_keys.h"

#include <algorithm>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/config/options.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc {

namespace {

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

// The map at a branch path ("directory -> connection_options"), or null.
const Value* branchAt(const Value& tree, std::string_view path) {
  const Value* current = &tree;
  for (;;) {
    const auto arrow = path.find(" -> ");
    const Value* next = current->isMap() ? current->asMap().find(path.substr(0, arrow)) : nullptr;
    if (!next || !next->isMap()) return nullptr;
    if (arrow == std::string_view::npos) return next;
    current = next;
    path.remove_prefix(arrow + 4);
  }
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

void warnAboutUnknownKeys(const Value& tree) {
  const std::string source = settings::Source::ofTree(tree).text();
  const std::vector<UnknownKey> unknown = findUnknownKeys(tree);
  for (const UnknownKey& key : unknown) {
    const bool safety = key.suggestion && (*key.suggestion == settings::known("behaviour", "max_absent_clients") ||
                                           *key.suggestion == settings::known("behaviour", "max_entry_drop"));
    if (!safety) continue;
    const std::size_t arrow = key.path.rfind(" -> ");
    const std::string meant = arrow == std::string::npos ? *key.suggestion : key.path.substr(0, arrow + 4) + *key.suggestion;
    throw ValueFailure(fmt::format("Unknown key {} in {}: did you mean {}? A misspelt safety setting would "
                                   "leave the clean-up without its limit; correct the key.",
                                   quoteText(key.path), source, quoteText(meant)));
  }
  for (const UnknownKey& key : unknown) {
    if (key.suggestion)
      logger().warning("Unknown key {} in {} is ignored; did you mean {}?", quoteText(key.path), source,
                       quoteText(*key.suggestion));
    else
      logger().warning("Unknown key {} in {} is ignored.", quoteText(key.path), source);
  }
}

}  // namespace vdc
