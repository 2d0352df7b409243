// What an incremental run keeps for the next one: which settings and which
// directory it read, how far the directory's change counter had come, when
// everything was last read, and every entry in scope by its anchor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/value.h"

namespace vdc::incremental {

/// The state file's version; a file of another version is not used.
inline constexpr int kStateVersion = 1;

/// One entry in scope: where it was and the client id it gave.
struct EntryRecord {
  std::string dn;
  std::string clientId;
};

struct SyncState {
  /// fingerprint() of the settings the state was written under.
  std::string fingerprint;
  /// The directory it was read from (see tracking.h).
  std::string identity;
  /// The change attribute the mark belongs to: "uSNChanged" or "entryCSN".
  std::string tracking;
  /// The high-water mark: changes above it are not yet seen.
  std::string mark;
  /// When the last full read started, in seconds since the epoch.
  std::int64_t lastFullRead = 0;
  /// Every entry in scope by its anchor (objectGUID, entryUUID, or the DN).
  std::unordered_map<std::string, EntryRecord> entries;
};

/// A state file as read: the state, or why there is none usable.
struct LoadedState {
  std::optional<SyncState> state;
  /// Empty when the state is usable or when there is no file at all.
  std::string problem;
  /// No file at the path (a first run).
  bool missing = false;
};

/// Reads the state file. A missing file, an unreadable, truncated, damaged or
/// foreign one (another program's, another version's) gives no state; never raises.
LoadedState loadState(const std::string& path);

/// The state as the file holds it (JSON, the entries in the order of their anchors).
std::string stateText(const SyncState& state);
/// The state from a file's text; a ValueFailure says what is wrong with it.
SyncState parseState(std::string_view text);

/// Replaces the state file atomically. Raises OSFailure naming the path.
void saveState(const std::string& path, const SyncState& state);

/// A digest of every setting that decides what a run reads and what it makes
/// of it: the directory's address, bind name, search bases, filter and
/// exclusions, the whole behaviour but the switches that change only how the
/// run sends (writing, the brake, sending only changes), the mapping, and the
/// server's address. Taken from the settings tree as written.
std::string fingerprint(const Value& tree);

}  // namespace vdc::incremental
