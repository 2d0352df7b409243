// The searches' results in the form of the search they came from (see
// ldap/search.h), for the tests that look at that form.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::ldap {

/// searchEntries' results in the form of their search.
Generator<Value> searchDirectory(Directory& directory, const std::string& searchBase, const std::string& query,
                                 const std::set<std::string>& attributes, std::int64_t pageSize);
/// readEntries' results in the form of their search.
Generator<Value> readDirectory(Directory& directory, const std::string& searchBase, const std::string& searchQuery,
                               const settings::ComputerAttributes& attributes, const std::string& identifyingAttribute,
                               std::int64_t pagedSearch = 0);

/// Whether a search result is an entry of the plain search.
bool isPlainEntry(const Value& result);
/// The DN of an entry of either search (member "dn" or "entry_dn"); null when
/// it has none (a reference).
Value entryDn(const Value& result);

}  // namespace vdc::ldap
