// Directory searches as lazy streams, and the normalisation of results into elements.
//
// Search results are maps:
// - paged search, entry:     {"dn": text, "attributes": {name: [values]}, "type": "searchResEntry"}
// - paged search, reference: {"type": "searchResRef", "uri": [urls]}  (no "dn")
// - plain search, entry:     {"entry_dn": text, "entry_attributes": {name: [values]}}
//   (an entry of the LDAP client; no "type"; the plain search never yields
//   references). entryDn() reads the DN of either kind of entry.
// Attribute names are as the directory returned them. Values are texts; a
// value that is not valid UTF-8 (a binary one such as objectGUID) is given in
// base64, as LDIF writes it.
//
// A search fails (DirectoryFailure, with the result code and the server's
// message) when the directory ends it, or a page of it, with any result code
// other than success: nothing of a failed page, or of a failed plain search,
// is handed on.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/element.h"

namespace vdc::ldap {

extern const std::set<std::string> DEFAULT_ATTRIBUTES;

/// Where and how the directory is searched, read once from the directory branch.
struct DirectorySearch {
  /// `directory.search_base`: the DN below which every search of the run
  /// looks (computers, units for descriptions, schools). Required.
  std::string searchBase{};
  /// The computer filter, `directory.search_query_computers` for the run;
  /// the deletion mode builds its own per host name.
  std::string filter{};
  /// `directory.identifying_attribute`: the member of a search result that
  /// holds its DN; "dn" (set by the settings build when absent).
  std::string identifyingAttribute = "dn";
  /// `directory.connection_options.paged_search_limit`: the page size of
  /// every search; 0 (absent, null or 0) means a plain search.
  std::int64_t pageSize = 0;
};

/// The computer search: attributes worked out from the mapping, whose
/// one-time-password attribute is masked in the log. Lazy.
Generator<Value> readDirectory(DirectoryConnection& connection, const std::string& searchBase,
                               const std::string& searchQuery, const Value& mapping,
                               const std::string& identifying_attribute,
                               std::int64_t pagedSearch = 0);

/// readDirectory's results flattened into elements, the mapping's secret
/// attributes masked in their log lines. Lazy.
Generator<Value> readElements(DirectoryConnection& connection, const std::string& searchBase,
                              const std::string& searchQuery, const Value& mapping,
                              const std::string& identifying_attribute, std::int64_t pagedSearch = 0);

std::set<std::string> getAdAttributes(const Value& mapping);

/// Fails with "Missing search configuration!" for a false value.
std::string createSearchQuery(const Value& computerQuery);

/// Paged search when pageSize is not 0, else the plain search. Lazy.
Generator<Value> searchDirectory(DirectoryConnection& connection, const std::string& searchBase,
                                 const std::string& query, const std::set<std::string>& attributes,
                                 std::int64_t pageSize);

/// Subtree search with the simple paged results control. The next page is
/// asked for only when the consumer wants the item after the last of the
/// current page; at most one page is held. Lazy.
Generator<Value> getPagedSearchResults(DirectoryConnection& connection, const std::string& searchBase,
                                       const std::string& searchQuery, const std::set<std::string>& attributes,
                                       std::int64_t pageSize);

/// Subtree search without paging: the whole result is received before the
/// first entry is handed on. Entries only. Lazy.
Generator<Value> getSearchResults(DirectoryConnection& connection, const std::string& searchBase,
                                  const std::string& searchQuery, const std::set<std::string>& attributes);

/// Attribute names that readDirectory has been asked to exempt from schema
/// checks. libldap never checks requested names against the schema, so the
/// set only records them; it grows for the life of the process.
std::set<std::string> exemptedAttributeNames();

}  // namespace vdc::ldap
