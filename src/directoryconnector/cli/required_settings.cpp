#include "directoryconnector/cli/required_settings.h"

#include <fmt/format.h>

#include "common/failures.h"
#include "common/format.h"
#include "directoryconnector/config/config.h"
#include "directoryconnector/settings/checks.h"
#include "directoryconnector/settings/known_keys.h"

namespace vdc {

namespace {

constexpr std::string_view kDirectory = "directory";
constexpr std::string_view kPassword = settings::known(kDirectory, "password");
constexpr std::string_view kPasswordFile = settings::known(kDirectory, "passwordFile");

/// A bind name with an empty password is an unauthenticated bind (RFC 4513,
/// section 5.1.2): a directory may take it as anonymous and find nothing, and
/// the clean-up would then strip the server. Refused before anything is sent.
void refuseBindWithoutPassword(const settings::DirectorySettings& directory, const std::string& user) {
  using Given = settings::DirectorySettings::PasswordGiven;
  if (user.empty()) return;  // an anonymous bind, as configured
  if (directory.passwordGiven == Given::Set) return;
  const std::string setting = quoteText(settings::pathOf(kDirectory, kPassword));
  const std::string fileSetting = quoteText(settings::pathOf(kDirectory, kPasswordFile));
  const std::string file = passwordFileOf(kDirectory);
  std::string problem;
  std::string remedy = fmt::format("Set {}, or name a file that holds the password in {}.", setting, fileSetting);
  if (!file.empty()) {
    problem = fmt::format("The directory password file {} is empty", quoteText(file));
    remedy = "Write the password into the file.";
  } else if (directory.passwordGiven == Given::Absent) {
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
  if (file.empty()) return settings::pathOf(kDirectory, kPassword);
  return settings::pathOf(kDirectory, kPasswordFile) + " " + quoteText(file);
}
}  // namespace

ldap::DirectorySearch directorySearch(const settings::DirectorySettings& directory, std::string filter,
                                      std::int64_t pageSize) {
  return {.searchBase = directory.searchBase.get(),
          .filter = std::move(filter),
          .identifyingAttribute = directory.identifyingAttribute.get(),
          .pageSize = pageSize,
          .searchBases = directory.searchBases.get()};
}

std::unique_ptr<ldap::DirectoryConnection> openDirectory(const settings::DirectorySettings& directory,
                                                         const settings::DirectoryConnectionOptions& options) {
  const std::string& address = directory.address.get();
  const std::string& user = directory.user.get();
  refuseBindWithoutPassword(directory, user);
  const std::string& password = directory.password.get();
  ldap::Timeouts timeouts;
  timeouts.search = options.searchTimeout.get();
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
