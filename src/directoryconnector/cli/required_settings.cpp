#include "directoryconnector/cli/required_settings.h"

#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc {

using settings::known;

namespace {
constexpr std::string_view kDirectory = "directory";
constexpr std::string_view kOptions = "directory -> connection_options";

std::string directoryText(const Value& tree, std::string_view key) {
  return settings::requireText(directoryBranch(tree), key, settings::pathOf(kDirectory, key),
                               settings::Source::ofTree(tree));
}
}  // namespace

const Value& directoryBranch(const Value& tree) {
  return settings::requireMap(tree, kDirectory, kDirectory, settings::Source::ofTree(tree));
}

const Value& directoryConnectionOptions(const Value& tree) {
  return settings::requireMap(directoryBranch(tree), known(kDirectory, "connection_options"), kOptions,
                              settings::Source::ofTree(tree));
}

std::int64_t pagedSearchLimit(const Value& tree) {
  const Value pageSize = directoryConnectionOptions(tree).get(known(kOptions, "paged_search_limit"), 0);
  return pageSize.truthy() ? pageSize.asInt() : 0;
}

ldap::DirectorySearch directorySearch(const Value& tree, std::string filter, std::int64_t pageSize) {
  return {.searchBase = directoryText(tree, known(kDirectory, "search_base")),
          .filter = std::move(filter),
          .identifyingAttribute = directoryText(tree, known(kDirectory, "identifying_attribute")),
          .pageSize = pageSize};
}

std::unique_ptr<ldap::DirectoryConnection> openDirectory(const Value& tree) {
  const Value& options = directoryConnectionOptions(tree);
  const std::string address = directoryText(tree, known(kDirectory, "address"));
  const std::string user = directoryText(tree, known(kDirectory, "user"));
  const std::string password = directoryText(tree, known(kDirectory, "password"));
  ldap::Timeouts timeouts;
  const std::string_view searchTimeout = known(kOptions, "search_timeout");
  timeouts.search = settings::requireSeconds(options, searchTimeout, settings::pathOf(kOptions, searchTimeout),
                                             timeouts.search, settings::Source::ofTree(tree));
  return ldap::directoryConnection(address, user, password, options, timeouts);
}

}  // namespace vdc
