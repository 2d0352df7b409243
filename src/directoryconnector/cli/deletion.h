// The deletion mode: removes named computers from the directory.
#pragma once

#include <string>
#include <vector>

#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/settings.h"

namespace vdc {

/// Opens the directory connection for writing and deletes the entries that
/// `delete_clients` names.
void deleteClients(const settings::Settings& settings);

/// Deletes, or in a dry run names, the entry that each client path names:
/// the one entry below the search's bases (every one; an entry below two of
/// them counts once) that `search.filter` (when not
/// empty) matches, whose cn is the path's host name and whose containers are
/// those the path gives. A path that names no entry or several is logged and
/// skipped. Fails after the last path when the directory refused a deletion.
void deleteClientPaths(ldap::Directory& directory, const ldap::DirectorySearch& search,
                       const settings::ComputerAttributes& attributes, const std::vector<std::string>& paths,
                       bool dryRun);

}  // namespace vdc
