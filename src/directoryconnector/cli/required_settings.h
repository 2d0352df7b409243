// Reading the directory settings that a run mode cannot do without.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/value.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"

namespace vdc {

/// The tree's directory branch, a map (the tree's own).
const Value& directoryBranch(const Value& tree);
/// The directory branch's `connection_options`, a map (the tree's own).
const Value& directoryConnectionOptions(const Value& tree);

/// The page size of directory searches: `paged_search_limit` of the
/// connection options; a false value (absent, null, 0) means a plain search.
std::int64_t pagedSearchLimit(const Value& tree);

/// The search base and identifying attribute of the directory branch, with
/// the given filter and page size.
ldap::DirectorySearch directorySearch(const Value& tree, std::string filter, std::int64_t pageSize);

/// The directory connection described by the directory branch, opened with
/// its own `connection_options` map.
std::unique_ptr<ldap::DirectoryConnection> openDirectory(const Value& tree);

}  // namespace vdc
