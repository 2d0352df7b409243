// Directory searches as lazy streams, and the normalisation of results into elements.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/connection.h"

namespace vdc::ldap {

extern const std::set<std::string> DEFAULT_ATTRIBUTES;

/// The computer search: attributes worked out from the mapping. Lazy.
Generator<Value> readDirectory(DirectoryConnection& connection, const std::string& searchBase,
                               const std::string& searchQuery, const Value& mapping,
                               const std::string& identifying_attribute,
                               std::int64_t pagedSearch = 0);

std::set<std::string> getAdAttributes(const Value& mapping);

/// Fails with "Missing search configuration!" for a false value.
std::string createSearchQuery(const Value& computerQuery);

/// Paged search when pageSize is above 0, else the plain search. Lazy.
Generator<Value> searchDirectory(DirectoryConnection& connection, const std::string& searchBase,
                                 const std::string& query, const std::set<std::string>& attributes,
                                 std::int64_t pageSize);

/// One search result flattened into an element.
Value convertElementToDict(Value element);

/// Counts the elements; fails when there are none.
void checkConnectionToDirectory(Generator<Value>& elements);

}  // namespace vdc::ldap
