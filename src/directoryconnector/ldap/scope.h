// What of the directory a run covers: the search bases, searched one after
// another, and the units the operator leaves out (`directory.exclude`).
// Names are compared as names (RFC 4514, case-insensitive), never as texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::ldap {

/// Whether `dn` is `base` or lies below it; both in comparableDn() form.
bool isAtOrBelowComparable(std::string_view dn, std::string_view base);

/// The entries left out of the run: those at or below any of the DNs, and how
/// many each took out so far.
class Exclusions {
 public:
  Exclusions() = default;
  explicit Exclusions(std::vector<std::string> dns);

  bool empty() const { return dns_.empty(); }
  /// Whether an exclusion takes the entry out; counts it for the first that does.
  bool takesOut(std::string_view dn);
  /// Whether an exclusion covers the entry, counting nothing (for the units
  /// the group handlers read, which are no computer entries).
  bool covers(std::string_view dn) const;
  /// The exclusions as written, with the entries each took out, in order.
  std::vector<std::pair<std::string, long>> counts() const;
  /// "'ou=a,dc=x' 3, 'ou=b,dc=x' 0", for the log.
  std::string describe() const;

 private:
  /// The index of the first exclusion at or above `dn`; the count when none is.
  std::size_t firstCovering(std::string_view dn) const;
  std::vector<std::string> dns_;
  std::vector<std::string> comparable_;
  std::vector<long> counts_;
};

/// Refuses an exclusion of one component above a search base, a piece of a
/// DN that YAML split at its commas (`exclude: [ou=a,dc=x]` is the list
/// 'ou=a', 'dc=x'), and exclusions that leave out every search base. An
/// exclusion at or above one base of several is taken: that base's clients
/// stay as they are. Warns about an exclusion below no search base, which
/// can leave nothing out.
/// `source` names the settings file in the failure.
void checkExclusions(const std::vector<std::string>& exclusions, const std::vector<std::string>& searchBases,
                     const std::string& source);

/// One search of a list of bases: the base, and what the earlier ones read.
struct BaseSearch {
  std::string base;
  /// comparableDn() of the bases searched before this one.
  std::vector<std::string> earlier;
  /// Whether an earlier base's search found the entry already.
  bool foundBefore(std::string_view dn) const;
  /// The same for a search result, named by its member `identifyingAttribute`;
  /// a reference, or an entry without a name, never.
  bool foundBefore(const Element& element, const std::string& identifyingAttribute) const;
};

/// The searches of the bases in order; a base at or below an earlier one is
/// left out, for that one's search finds its entries. `noteSkipped`: say so
/// in the log (once a run is enough; later searches of the bases pass false).
std::vector<BaseSearch> baseSearches(const std::vector<std::string>& searchBases, bool noteSkipped = true);

/// The computer search (readElements) over every base in order. An entry at
/// or below an earlier base was found by that base's search and is not handed
/// on again; a base at or below an earlier one is not searched at all. Lazy.
Generator<Element> readElementsOfBases(Directory& directory, std::vector<std::string> searchBases,
                                     std::string searchQuery, const settings::ComputerAttributes& attributes,
                                     std::string identifyingAttribute, std::int64_t pagedSearch = 0);

/// The element stream as it is, counting in `exclusions` the entries they
/// take out (for a check that reads every entry). Both must outlive it.
Generator<Element> countExcluded(Generator<Element> elements, Exclusions& exclusions, std::string identifyingAttribute);

}  // namespace vdc::ldap
