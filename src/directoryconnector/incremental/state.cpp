#include "directoryconnector/incremental/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "directoryconnector/report/report_files.h"

namespace vdc::incremental {

namespace {

constexpr std::string_view kProgram = "vesk-directory-connector state";
// Far above the state of a million computers; a larger file is no state of ours.
constexpr off_t kLargestState = off_t(1) << 30;

using Json = nlohmann::json;

std::string jsonText(const std::string& text) {
  // A DN that is no UTF-8 cannot come from the directory; replaced, it only
  // makes that one entry look moved.
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json& member(const Json& object, const char* name, Json::value_t type) {
  const auto found = object.find(name);
  if (found == object.end()) throw ValueFailure(fmt::format("it has no member {}", quoteText(name)));
  const bool matches = found->type() == type ||
                       (type == Json::value_t::number_integer && found->type() == Json::value_t::number_unsigned);
  if (!matches) throw ValueFailure(fmt::format("its member {} is of the wrong kind", quoteText(name)));
  return *found;
}

// The whole file, refusing a link, a folder, a device or a file too large.
std::optional<std::string> readStateFile(const std::string& path, LoadedState& loaded) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      loaded.missing = true;
    } else {
      loaded.problem = fmt::format("it cannot be opened ({})", std::strerror(errno));
    }
    return std::nullopt;
  }
  struct stat info {};
  std::string text;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    loaded.problem = "it is no regular file";
  } else if (info.st_size > kLargestState) {
    loaded.problem = "it is far too large";
  } else {
    text.resize(static_cast<std::size_t>(info.st_size));
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != text.size()) loaded.problem = "it cannot be read";
  }
  ::close(fd);
  if (!loaded.problem.empty()) return std::nullopt;
  return text;
}

// FNV-1a over the text from a given start: two of them make a 128-bit digest,
// enough to tell settings apart (no one crafts a collision against himself).
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

Value without(const Value& branch, std::initializer_list<std::string_view> keys) {
  if (!branch.isMap()) return branch;
  Value kept = Value::newMap();
  for (const auto& [key, value] : branch.asMap())
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) kept.mutableMap().set(key, value);
  return kept;
}

}  // namespace

std::string stateText(const SyncState& state) {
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
  const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) throw ValueFailure("it is no JSON document (truncated or damaged)");
  if (!json.is_object()) throw ValueFailure("it is no JSON object");
  if (member(json, "program", Json::value_t::string).get<std::string>() != kProgram)
    throw ValueFailure("it is no state file of this program");
  if (member(json, "version", Json::value_t::number_integer).get<std::int64_t>() != kStateVersion)
    throw ValueFailure("it was written by another version of the program");
  SyncState state;
  state.fingerprint = member(json, "fingerprint", Json::value_t::string).get<std::string>();
  state.identity = member(json, "identity", Json::value_t::string).get<std::string>();
  state.tracking = member(json, "tracking", Json::value_t::string).get<std::string>();
  state.mark = member(json, "mark", Json::value_t::string).get<std::string>();
  state.lastFullRead = member(json, "last_full_read", Json::value_t::number_integer).get<std::int64_t>();
  const auto count = member(json, "count", Json::value_t::number_integer).get<std::int64_t>();
  const Json& entries = member(json, "entries", Json::value_t::array);
  if (count < 0 || static_cast<std::size_t>(count) != entries.size())
    throw ValueFailure("its entries do not match their count");
  state.entries.reserve(entries.size());
  for (const Json& entry : entries) {
    if (!entry.is_array() || entry.size() != 3 || !entry[0].is_string() || !entry[1].is_string() ||
        !entry[2].is_string() || entry[0].get_ref<const std::string&>().empty())
      throw ValueFailure("an entry is malformed");
    if (!state.entries.emplace(entry[0].get<std::string>(), EntryRecord{entry[1].get<std::string>(), entry[2].get<std::string>()}).second)
      throw ValueFailure("an anchor is listed twice");
  }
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

void saveState(const std::string& path, const SyncState& state) { report::replaceFile(path, stateText(state)); }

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
  return fmt::format("{:016x}{:016x}", fnv1a(text, 0xcbf29ce484222325ULL), fnv1a(text, 0x84222325cbf29ce4ULL));
}

}  // namespace vdc::incremental
