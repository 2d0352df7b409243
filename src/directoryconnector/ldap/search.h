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

#include <fmt/format.h>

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

/// One search result flattened into an element.
Value convertElementToDict(Value element);

/// Counts the elements; fails when there are none.
void checkConnectionToDirectory(Generator<Value>& elements);

/// Whether a search result is an entry of the plain search.
bool isPlainEntry(const Value& result);
/// The DN of an entry of either search (member "dn" or "entry_dn"); null when
/// it has none (a reference).
Value entryDn(const Value& result);

/// Attribute names that readDirectory has been asked to exempt from schema
/// checks. libldap never checks requested names against the schema, so the
/// set only records them; it grows for the life of the process.
std::set<std::string> exemptedAttributeNames();

/// Marks an attribute as holding secrets (the mapped one-time password); its
/// values are masked wherever this module logs a result or an element.
/// readDirectory registers the mapping's oneTimePassword attribute.
void registerSecretAttribute(const std::string& name);
/// A copy of a result or element whose secret attribute values (at the top
/// level, in "attributes" and in "entry_attributes") read "***secret***".
/// Names compare without regard to case.
Value maskSecrets(const Value& result);

/// For log calls: formats as the masked quoted form, and masks only when the
/// message is actually formatted.
struct SecretsMasked {
  const Value& value;
};

}  // namespace vdc::ldap

template <>
struct fmt::formatter<vdc::ldap::SecretsMasked> {
  constexpr auto parse(format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == 'r') ++it;
    if (it != ctx.end() && *it != '}') throw format_error("invalid format for SecretsMasked");
    return it;
  }
  template <typename FormatContext>
  auto format(const vdc::ldap::SecretsMasked& m, FormatContext& ctx) const {
    const std::string text = vdc::ldap::maskSecrets(m.value).repr();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
