// The start-up warning about keys of the settings file that no part of the
// program reads: most often a misspelt key whose setting then silently keeps
// its default.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"

namespace vdc {

/// One key that no part of the program reads, by its full path
/// ("behaviour -> write_change_to_vesk"), with the known key of the same
/// branch it probably means, if one is close.
struct UnknownKey {
  std::string path;
  std::optional<std::string> suggestion;
};

/// The unknown keys of a built settings tree: first those of the top level
/// (where the command-line option destinations and the four branches are
/// known), then branch by branch those of every branch whose keys are fixed.
std::vector<UnknownKey> findUnknownKeys(const Value& tree);

/// Whether a key of the settings file's top level is one that the program
/// reads (written with underscores or hyphens).
bool isKnownTopLevelKey(std::string_view key);

/// Logs one WARNING per unknown key; the run goes on as before. A key that
/// most likely stands for a safety setting ends the run instead, naming the
/// one meant: a brake (behaviour.max_absent_clients, behaviour.max_entry_drop)
/// must never silently turn into "no limit", nor a list that keeps hand-made
/// objects (behaviour.vesk_clients_to_ignore) or whole units
/// (directory.exclude) out of the run into nothing. Such a key is a misspelt
/// safety setting, any key in the map of ignore lists, or one of its lists
/// written one level out of it.
void warnAboutUnknownKeys(const Value& tree);

/// The safety settings (see warnAboutUnknownKeys) that the value at `path`
/// of the settings tree is or holds, by their paths: `path` itself when it
/// is one, else those inside the map `value` (a setting, not also the lists
/// inside it).
std::vector<std::string> safetySettingsIn(std::string_view path, const Value& value);

/// The candidate closest to `key` by edit distance, when it is close enough
/// to be a slip of the pen (about one edit in four letters); the first of
/// equally close ones.
std::optional<std::string> closestKey(std::string_view key, std::span<const std::string_view> candidates);

}  // namespace vdc
