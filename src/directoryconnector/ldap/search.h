// The searches of a run as lazy streams over a Directory, with their log
// messages, and the search results as the log and the elements show them.
//
// A Directory hands over SearchEntry. The log shows a result, and elements
// are made from it, in the form of the search it came from:
// - paged search, entry:     {"dn": text, "attributes": {name: [values]}, "type": "searchResEntry"}
// - paged search, reference: {"type": "searchResRef", "uri": [urls]}  (no "dn")
// - plain search, entry:     {"entry_dn": text, "entry_attributes": {name: [values]}}
//   (no "type"; the plain search never yields references).
//
// A search fails (DirectoryFailure, with the result code and the server's
// message) when the directory ends it, or a page of it, with any result code
// other than success: nothing of a failed page, or of a failed plain search,
// is handed on.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::ldap {

extern const std::set<std::string> DEFAULT_ATTRIBUTES;

/// Where and how the directory is searched, read once from the directory branch.
struct DirectorySearch {
  /// `directory.search_base`: the DN below which the searches of the run
  /// look (computers, schools). Required. The first base when the setting
  /// lists several; the searches go through computerBases().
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
  /// Every base of `directory.search_base`, in order, for the computer
  /// and the school search; empty: `searchBase` alone.
  std::vector<std::string> searchBases{};

  /// The bases of the computer and the school search.
  std::vector<std::string> computerBases() const {
    return searchBases.empty() ? std::vector<std::string>{searchBase} : searchBases;
  }
  /// The bases as messages name them: one quoted base, or a list.
  std::string basesText() const;
};

/// A search result in the form of the search it came from (see above).
Value searchResult(const SearchEntry& entry, bool paged);

/// The computer search for the attributes of the mapping, whose secret
/// attribute is masked in the log. Lazy.
Generator<SearchEntry> readEntries(Directory& directory, const std::string& searchBase,
                                   const std::string& searchQuery, const settings::ComputerAttributes& attributes,
                                   const std::string& identifyingAttribute, std::int64_t pagedSearch = 0);

/// readEntries' results as elements, the secret attributes
/// masked in their log lines. Lazy.
Generator<Element> readElements(Directory& directory, const std::string& searchBase,
                              const std::string& searchQuery, const settings::ComputerAttributes& attributes,
                              const std::string& identifyingAttribute, std::int64_t pagedSearch = 0);

/// The mapped attributes and the depot's address attribute; a client field
/// that names none is warned about.
std::set<std::string> getAdAttributes(const settings::ComputerAttributes& attributes);

/// Paged search when pageSize is not 0, else the plain search, with the
/// messages of every search. Lazy.
Generator<SearchEntry> searchEntries(Directory& directory, const std::string& searchBase,
                                     const std::string& query, const std::set<std::string>& attributes,
                                     std::int64_t pageSize);


}  // namespace vdc::ldap
