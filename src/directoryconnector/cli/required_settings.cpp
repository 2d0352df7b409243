#include "directoryconnector/cli/required_settings.h"

#include <fmt/format.h>

#include "common/failures.h"
#include "common/format.h"
#include "directoryconnector/config/config.h"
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

/// A bind name with an empty password is an unauthenticated bind (RFC 4513,
/// section 5.1.2): a directory may take it as anonymous and find nothing, and
/// the clean-up would then strip the server. Refused before anything is sent.
void refuseBindWithoutPassword(const Value& tree, const std::string& user) {
  if (user.empty()) return;  // an anonymous bind, as configured
  const Value& branch = directoryBranch(tree);
  constexpr std::string_view key = known(kDirectory, "password");
  const Value password = branch.get(key);
  if (password.isString() ? !password.asString().empty() : !password.isNull()) return;
  const std::string setting = quoteText(settings::pathOf(kDirectory, key));
  const std::string fileSetting = quoteText(settings::pathOf(kDirectory, known(kDirectory, "passwordFile")));
  const std::string file = passwordFileOf(kDirectory);
  std::string problem;
  std::string remedy = fmt::format("Set {}, or name a file that holds the password in {}.", setting, fileSetting);
  if (!file.empty()) {
    problem = fmt::format("The directory password file {} is empty", quoteText(file));
    remedy = "Write the password into the file.";
  } else if (!branch.contains(key)) {
    problem = fmt::format("No directory password: neither {} nor {} is set", setting, fileSetting);
  } else {
    problem = fmt::format("The directory password {} is empty", setting);
  }
  throw ValueFailure(fmt::format(
      "{}. A bind as {} without a password is an unauthenticated bind, which some directories take as anonymous "
      "and answer with nothing found; it is refused, and no connection was opened. {}",
      problem, quoteText(user), remedy));
}

/// Where the bind password came from, for a refused bind: "directory ->
/// password", or "directory -> passwordFile '/etc/vesk/directory-password'".
std::string passwordSource() {
  const std::string file = passwordFileOf(kDirectory);
  if (file.empty()) return settings::pathOf(kDirectory, known(kDirectory, "password"));
  return settings::pathOf(kDirectory, known(kDirectory, "passwordFile")) + " " + quoteText(file);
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
  refuseBindWithoutPassword(tree, user);
  const std::string password = directoryText(tree, known(kDirectory, "password"));
  ldap::Timeouts timeouts;
  const std::string_view searchTimeout = known(kOptions, "search_timeout");
  timeouts.search = settings::requireSeconds(options, searchTimeout, settings::pathOf(kOptions, searchTimeout),
                                             timeouts.search, settings::Source::ofTree(tree));
  try {
    return ldap::directoryConnection(address, user, password, options, timeouts);
  } catch (const ldap::BindFailure& refused) {
    // Which account, and where its password came from: the two things to check.
    throw ldap::BindFailure(
        fmt::format("{}; bind DN {}, password from {}", refused.what(), quoteText(user), passwordSource()),
        refused.code());
  }
}

}  // namespace vdc
