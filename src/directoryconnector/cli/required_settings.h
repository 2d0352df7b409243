// Reading settings that a run mode cannot do without.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/value.h"
#include "directoryconnector/ldap/connection.h"

namespace vdc {

/// A branch of the settings tree that must be a map; `name` is the path shown
/// in the failure ("directory -> connection_options").
Value branch(const Value& parent, const std::string& key, const std::string& name);

/// A text setting. The failure never shows the value: it may be a password.
std::string textSetting(const Value& parent, const std::string& key, const std::string& name);

/// The page size of directory searches: `paged_search_limit` of the
/// connection options; a false value (absent, null, 0) means a plain search.
std::int64_t pagedSearchLimit(const Value& connectionOptions);

/// The directory connection described by the directory branch, opened with
/// the given options (the branch's own `connection_options` map).
std::unique_ptr<ldap::DirectoryConnection> openDirectory(const Value& directory, const Value& connectionOptions);

}  // namespace vdc
