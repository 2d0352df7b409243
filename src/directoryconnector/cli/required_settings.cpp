#include "directoryconnector/cli/required_settings.h"

namespace vdc {

ldap::DirectorySearch directorySearch(const settings::DirectorySettings& directory, std::string filter,
                                      std::int64_t pageSize) {
  return {.searchBase = directory.searchBase.get(),
          .filter = std::move(filter),
          .identifyingAttribute = directory.identifyingAttribute.get(),
          .pageSize = pageSize};
}

std::unique_ptr<ldap::DirectoryConnection> openDirectory(const settings::DirectorySettings& directory,
                                                         const settings::DirectoryConnectionOptions& options) {
  return ldap::directoryConnection(directory.address.get(), directory.user.get(), directory.password.get(),
                                   options);
}

}  // namespace vdc
