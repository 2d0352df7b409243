// The keys of the settings file that some part of the program reads, branch
// by branch. Readers name a key through known(), which refuses at compile time
// a key that is not listed here, so the start-up warning about unknown keys
// and the readers cannot drift apart.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace vdc::settings {

/// One map of the settings tree below the top level, by its path as messages
/// show it ("directory -> connection_options"), and the keys read in it.
struct KnownBranch {
  std::string_view path;
  std::span<const std::string_view> keys;
};

namespace detail {
using namespace std::string_view_literals;
// Legacy keys (passwordFile, groupStrategy, search_query_groups,
// searchQueryForGroups, group_name, group) are taken apart by the settings
// build; they stay listed so that a file that uses them is not warned about.
inline constexpr std::array DIRECTORY{"address"sv,       "user"sv,
                                      "password"sv,      "passwordFile"sv,
                                      "search_base"sv,   "search_query_computers"sv,
                                      "identifying_attribute"sv, "connection_options"sv,
                                      "groupStrategy"sv, "search_query_groups"sv,
                                      "searchQueryForGroups"sv,  "incremental"sv,
                                      "full_read_every"sv, "exclude"sv};
inline constexpr std::array DIRECTORY_CONNECTION{"paged_search_limit"sv, "read_only"sv, "start_tls"sv,
                                                 "verify"sv,             "ssl"sv,       "search_timeout"sv};
inline constexpr std::array VESK{"address"sv,      "username"sv,           "password"sv,
                                 "passwordFile"sv, "connection_options"sv, "exit_on_error"sv};
inline constexpr std::array VESK_CONNECTION{"verify_certificate"sv, "call_timeout"sv, "max_answer_size"sv,
                                            "proxy"sv};
inline constexpr std::array BEHAVIOUR{"root_dir_in_vesk"sv,
                                      "write_changes_to_vesk"sv,
                                      "group_handling"sv,
                                      "group_description"sv,
                                      "skip_adding_clients"sv,
                                      "update_existing_clients"sv,
                                      "prefer_location_from_directory"sv,
                                      "identifying_attribute"sv,
                                      "group_not_in_directory"sv,
                                      "override_root_dir"sv,
                                      "delete_empty_groups"sv,
                                      "vesk_clients_to_ignore"sv,
                                      "max_absent_clients"sv,
                                      "max_entry_drop"sv,
                                      "send_only_changes"sv};
inline constexpr std::array IGNORE_LISTS{"clients"sv, "groups"sv};
inline constexpr std::array MAPPING{"client"sv, "groupName"sv, "group_name"sv, "group"sv, "depot"sv};
}  // namespace detail

/// The keys of the top level that only the settings file sets (the others
/// are the command-line options' destinations and the branches).
inline constexpr std::array<std::string_view, 2> FILE_ONLY_TOP_LEVEL_KEYS = {"strict_modes", "lock_file"};

/// The client fields that `mapping -> client` maps to directory attributes,
/// in the order the update compares them.
inline constexpr std::array<std::string_view, 7> CLIENT_FIELDS = {
    "id", "description", "notes", "hardwareAddress", "ipAddress", "inventoryNumber", "oneTimePassword"};

/// Every branch whose keys are fixed. The top level holds the option
/// destinations of the command line (the parser lists them); `mapping ->
/// groupName` and the depot ids of `mapping -> depot` are the operator's own
/// names, so those maps are not listed.
inline constexpr std::array<KnownBranch, 8> KNOWN_BRANCHES = {{
    {"directory", detail::DIRECTORY},
    {"directory -> connection_options", detail::DIRECTORY_CONNECTION},
    {"vesk", detail::VESK},
    {"vesk -> connection_options", detail::VESK_CONNECTION},
    {"behaviour", detail::BEHAVIOUR},
    {"behaviour -> vesk_clients_to_ignore", detail::IGNORE_LISTS},
    {"mapping", detail::MAPPING},
    {"mapping -> client", CLIENT_FIELDS},
}};

/// The branch of that path, or null.
constexpr const KnownBranch* knownBranch(std::string_view path) {
  for (const KnownBranch& branch : KNOWN_BRANCHES)
    if (branch.path == path) return &branch;
  return nullptr;
}

/// `key` itself, when the branch lists it; anything else does not compile.
consteval std::string_view known(std::string_view branchPath, std::string_view key) {
  const KnownBranch* branch = knownBranch(branchPath);
  if (!branch) throw "no such settings branch";
  for (std::string_view listed : branch->keys)
    if (listed == key) return key;
  throw "a settings key that no branch lists";
}

}  // namespace vdc::settings
