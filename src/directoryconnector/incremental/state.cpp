/*
 * Turns the sync state into JSON text and back, and digests the settings it belongs to. On the way
 * in, loadState takes the file through readStateFile and parseState; what goes wrong there ends as
 * a sentence in LoadedState::problem. On the way out, saveState passes on the finished text of
 * stateText. stateText and parseState must agree on the members, their types and the nesting,
 * because the parser finds entries by their depth. fingerprint stands apart and reads just the
 * settings tree.
 */
#include "directoryconnector/incremental/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/failures.h"
#include "common/files.h"
#include "common/format.h"
#include "directoryconnector/report/report_files.h"

namespace vdc::incremental {

namespace {

constexpr std::string_view kProgram = "vesk-directory-connector state";
// Far above the state of a million computers; a larger file is no state of ours.
constexpr std::size_t kLargestState = std::size_t(1) << 30;

using Json = nlohmann::json;

std::string jsonText(const std::string& text) {
  // A DN that is no UTF-8 cannot come from the directory; replaced, it only
  // makes that one entry look moved.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The JSON parser stores a whole number without a minus sign as unsigned, so a request for
// number_integer takes both kinds; otherwise a version of 1 would be refused. The result refers
// into `object`, which has to outlive it.
const Json& member(const Json& object, const char* name, Json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end()) throw ValueFailure(fmt::format("it has no member {}", quoteText(name)));
  const bool matches = found->type() == type ||
                       (type == Json::value_t::number_integer && found->type() == Json::value_t::number_unsigned);
  if (!matches) throw ValueFailure(fmt::format("its member {} is of the wrong kind", quoteText(name)));
  return *found;
}

// The whole file, refusing a link, a folder, a FIFO or a device.
std::optional<std::string> readStateFile(const std::string& path, LoadedState& loaded) {
  // A file of the scheduled run's that this user may not reach or read is told as such.
  const auto unreadable = [&](int error) {
    loaded.problem = "it cannot be read: " + std::string(std::strerror(error));
    return std::nullopt;
  };
  // lstat does not follow a link, so a link is seen as one and fails the S_ISREG test below.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT) return unreadable(errno);
    loaded.missing = true;
    return std::nullopt;
  }
  std::optional<std::string> text = files::readRegularFile(path, kLargestState);
  if (text) return text;
  if (S_ISREG(info.st_mode)) return unreadable(errno);
  loaded.problem = "it is " + files::kindOfEntry(info.st_mode) + ", not a regular file";
  return std::nullopt;
}

// FNV-1a over the text from a given start: two of them make a 128-bit digest,
// enough to tell settings apart (no one crafts a collision against himself).
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
  // Bytes are taken as unsigned: a signed char above 0x7f would be sign-extended and disturb the
  // upper bits of the hash. The product wraps modulo 2^64.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Looks at the keys of this one level; nested maps are kept whole.
Value without(const Value& branch, std::initializer_list<std::string_view> keys) {
  if (!branch.isMap()) return branch;
  Value kept = Value::newMap();
  for (const auto& [key, value] : branch.asMap())
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) kept.mutableMap().set(key, value);
  return kept;
}

}  // namespace

std::string stateText(const SyncState& state) {
  // Pointers are sorted, not copies of the records. A hash map has no order to rely on, so without
  // the sort two equal states could give different texts.
  std::vector<const std::pair<const std::string, EntryRecord>*> entries;
  entries.reserve(state.entries.size());
  for (const auto& entry : state.entries) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto* a, auto* b) { return a->first < b->first; });

  std::string out = fmt::format(
      "{{\"program\": {}, \"version\": {}, \"fingerprint\": {}, \"identity\": {}, \"tracking\": {}, \"mark\": {}, "
      "\"last_full_read\": {}, \"count\": {},\n\"entries\": [",
      jsonText(std::string(kProgram)), kStateVersion, jsonText(state.fingerprint), jsonText(state.identity),
      jsonText(state.tracking), jsonText(state.mark), state.lastFullRead, entries.size());
  bool first = true;
  for (const auto* entry : entries) {
    out += first ? "\n" : ",\n";
    first = false;
    out += "[" + jsonText(entry->first) + ", " + jsonText(entry->second.dn) + ", " +
           jsonText(entry->second.clientId) + "]";
  }
  out += "]}\n";
  return out;
}

SyncState parseState(std::string_view text) {
  SyncState state;
  std::string malformed;
  // Each entry is taken out of the document as soon as it is read, so that
  // the entries of 100,000 computers are never held twice.
  const auto takeEntry = [&](int depth, Json::parse_event_t event, Json& parsed) {
    // The root object is at depth 0, its "entries" array at 1 and an entry at 2. Returning true
    // keeps a value in the document, false drops it.
    if (event != Json::parse_event_t::array_end || depth != 2) return true;
    if (!parsed.is_array() || parsed.size() != 3 || !parsed[0].is_string() || !parsed[1].is_string() ||
        !parsed[2].is_string() || parsed[0].get_ref<const std::string&>().empty()) {
      // The problem is noted and parsing goes on, so that a file of another program or version is
      // reported as such further down and not as malformed.
      if (malformed.empty()) malformed = "an entry is malformed";
      return false;
    }
    auto& fields = parsed.get_ref<Json::array_t&>();
    const bool added =
        state.entries
            .emplace(std::move(fields[0].get_ref<std::string&>()),
                     EntryRecord{std::move(fields[1].get_ref<std::string&>()), std::move(fields[2].get_ref<std::string&>())})
            .second;
    if (!added && malformed.empty()) malformed = "an anchor is listed twice";
    return false;
  };
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  const Json json = Json::parse(text.begin(), text.end(), takeEntry, false);
  if (json.is_discarded()) throw ValueFailure("it is no JSON document (truncated or damaged)");
  if (!json.is_object()) throw ValueFailure("it is no JSON object");
  if (member(json, "program", Json::value_t::string).get<std::string>() != kProgram)
    throw ValueFailure("it is no state file of this program");
  if (member(json, "version", Json::value_t::number_integer).get<std::int64_t>() != kStateVersion)
    throw ValueFailure("it was written by another version of the program");
  if (!malformed.empty()) throw ValueFailure(malformed);
  state.fingerprint = member(json, "fingerprint", Json::value_t::string).get<std::string>();
  state.identity = member(json, "identity", Json::value_t::string).get<std::string>();
  state.tracking = member(json, "tracking", Json::value_t::string).get<std::string>();
  state.mark = member(json, "mark", Json::value_t::string).get<std::string>();
  state.lastFullRead = member(json, "last_full_read", Json::value_t::number_integer).get<std::int64_t>();
  const auto count = member(json, "count", Json::value_t::number_integer).get<std::int64_t>();
  const Json& entries = member(json, "entries", Json::value_t::array);
  // takeEntry drops the arrays from this list, so what is left is something else, such as the 5 in
  // [5].
  if (!entries.empty()) throw ValueFailure("an entry is malformed");
  // The sign is tested before the cast, which would turn -1 into a huge number. A count of 3 with
  // 2 entries read is refused.
  if (count < 0 || static_cast<std::size_t>(count) != state.entries.size())
    throw ValueFailure("its entries do not match their count");
  return state;
}

LoadedState loadState(const std::string& path) {
  LoadedState loaded;
  const std::optional<std::string> text = readStateFile(path, loaded);
  if (!text) return loaded;
  try {
    loaded.state = parseState(*text);
  } catch (const Failure& e) {
    loaded.problem = e.what();
  } catch (const std::exception& e) {
    loaded.problem = fmt::format("it cannot be read ({})", e.what());
  }
  return loaded;
}

// The text is complete before the replacement starts, so a failure while building it leaves the
// old file alone.
void saveState(const std::string& path, const SyncState& state) { report::replaceFile(path, stateText(state)); }

// The keys listed below can change without a new digest: a state written under an old password
// still matches. A new key under directory or behaviour counts until it is added to its list,
// while under vesk just the address counts.
std::string fingerprint(const Value& tree) {
  const Value directory = without(tree.get("directory"), {"password", "passwordFile", "connection_options",
                                                          "incremental", "full_read_every"});
  const Value behaviour =
      without(tree.get("behaviour"), {"write_changes_to_vesk", "max_absent_clients", "send_only_changes"});
  const Value vesk = tree.get("vesk");
  const Value scope = Value::map({{"version", kStateVersion},
                                  {"directory", directory},
                                  {"behaviour", behaviour},
                                  {"mapping", tree.get("mapping")},
                                  {"vesk", vesk.get("address")}});
  const std::string text = scope.quotedText();
  // The second start is the first with its 32-bit halves swapped. Padding to 16 digits fixes the
  // border between the two numbers: unpadded, 1 and 23 would read like 12 and 3.
  return fmt::format("{:016x}{:016x}", fnv1a(text, 0xcbf29ce484222325ULL), fnv1a(text, 0x84222325cbf29ce4ULL));
}

}  // namespace vdc::incremental
