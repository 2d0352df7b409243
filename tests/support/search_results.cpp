/*
 * Wraps the entry searches so that each entry is yielded as a Value in the paged or plain form,
 * and tells the two forms apart again.
 */
#include "support/search_results.h"

#include "directoryconnector/ldap/search.h"

namespace vdc::ldap {

namespace {

// Takes the inner generator by value: the coroutine keeps it alive after the calling function has
// returned.
Generator<Value> resultsOf(Generator<SearchEntry> entries, bool paged) {
  for (const SearchEntry& entry : entries) co_yield searchResult(entry, paged);
}

}  // namespace

Generator<Value> searchDirectory(Directory& directory, const std::string& searchBase, const std::string& query,
                                 const std::set<std::string>& attributes, std::int64_t pageSize) {
  // A page size of 0 selects the plain form, any other value the paged one.
  return resultsOf(searchEntries(directory, searchBase, query, attributes, pageSize), pageSize != 0);
}

Generator<Value> readDirectory(Directory& directory, const std::string& searchBase, const std::string& searchQuery,
                               const settings::ComputerAttributes& attributes, const std::string& identifyingAttribute,
                               std::int64_t pagedSearch) {
  return resultsOf(readEntries(directory, searchBase, searchQuery, attributes, identifyingAttribute, pagedSearch),
                   pagedSearch != 0);
}

// The absence of "type" matters too: a result with both members counts as not plain, and entryDn()
// then reads "dn".
bool isPlainEntry(const Value& result) {
  return result.isMap() && result.contains("entry_dn") && !result.contains("type");
}

Value entryDn(const Value& result) {
  if (!result.isMap()) return Value();
  if (isPlainEntry(result)) return result.get("entry_dn");
  return result.get("dn");
}

}  // namespace vdc::ldap
