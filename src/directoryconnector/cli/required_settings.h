// The directory settings that a run mode cannot do without, read where the
// mode needs them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

/// The search base and identifying attribute of the directory settings, with
/// the given filter and page size.
ldap::DirectorySearch directorySearch(const settings::DirectorySettings& directory, std::string filter,
                                      std::int64_t pageSize);

/// The directory connection of the directory settings, opened with `options`.
std::unique_ptr<ldap::DirectoryConnection> openDirectory(const settings::DirectorySettings& directory,
                                                         const settings::DirectoryConnectionOptions& options);

}  // namespace vdc
