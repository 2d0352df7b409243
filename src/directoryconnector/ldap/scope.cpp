/*
 * Decides which entries a run reads: search bases inside an earlier one are skipped, entries that
 * an earlier base already gave are dropped, and entries at or below excluded DNs are counted.
 * Names are brought into comparableDn form and then compared as text by isAtOrBelowComparable.
 * checkExclusions refuses exclusions that would leave nothing to read and warns of those without
 * effect. The two generators at the end hand elements on one at a time.
 */
#include "directoryconnector/ldap/scope.h"

#include <algorithm>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/search.h"

namespace vdc::ldap {

// Both names must already be in comparableDn form. A shorter base must follow a comma in the name:
// for "ou=a,dc=x" and "dc=x" the character at 9 - 4 - 1 = 4 is that comma, while "adc=x" has "a"
// at 0 and does not match. An empty base takes in every name.
bool isAtOrBelowComparable(std::string_view dn, std::string_view base) {
  if (base.empty()) return true;
  if (dn.size() == base.size()) return dn == base;
  return dn.size() > base.size() && dn.ends_with(base) && dn[dn.size() - base.size() - 1] == ',';
}

// `counts_` is sized from `dns_` because the parameter is moved from by then; this needs `dns_`
// declared before `counts_` in the class. Both share their indexes with `comparable_`.
Exclusions::Exclusions(std::vector<std::string> dns) : dns_(std::move(dns)), counts_(dns_.size(), 0) {
  for (const std::string& dn : dns_) comparable_.push_back(comparableDn(dn));
}

// The number of exclusions stands for no match. The first in the order given wins, so an entry
// below two nested exclusions counts for one of them.
std::size_t Exclusions::firstCovering(std::string_view dn) const {
  const std::string name = comparableDn(dn);
  for (std::size_t i = 0; i < comparable_.size(); ++i)
    if (isAtOrBelowComparable(name, comparable_[i])) return i;
  return comparable_.size();
}

// Each call that matches adds one to the count, so ask once per entry; covers() answers the same
// without counting.
bool Exclusions::takesOut(std::string_view dn) {
  if (dns_.empty()) return false;
  const std::size_t i = firstCovering(dn);
  if (i == comparable_.size()) return false;
  ++counts_[i];
  return true;
}

bool Exclusions::covers(std::string_view dn) const { return !dns_.empty() && firstCovering(dn) != comparable_.size(); }

std::vector<std::pair<std::string, long>> Exclusions::counts() const {
  std::vector<std::pair<std::string, long>> out;
  for (std::size_t i = 0; i < dns_.size(); ++i) out.emplace_back(dns_[i], counts_[i]);
  return out;
}

std::string Exclusions::describe() const {
  std::vector<std::string> parts;
  for (const auto& [dn, count] : counts()) parts.push_back(fmt::format("{} {}", quoteText(dn), count));
  return text::join(parts, ", ");
}

void checkExclusions(const std::vector<std::string>& exclusions, const std::vector<std::string>& searchBases,
                     const std::string& source) {
  std::vector<std::string> bases;
  std::vector<std::string> quotedBases;
  for (const std::string& base : searchBases) {
    bases.push_back(comparableDn(base));
    quotedBases.push_back(quoteText(base));
  }
  std::vector<std::string> names;
  for (const std::string& exclusion : exclusions) names.push_back(comparableDn(exclusion));
  // A piece of one component above a base is what YAML leaves of a DN that a
  // [...] list split at its commas ('dc=org' of 'ou=Servers,dc=example,dc=org').
  for (std::size_t e = 0; e < exclusions.size(); ++e) {
    // Longer exclusions above a base are left to the checks below; this one runs first so that its
    // more specific message is the one shown.
    if (dnComponents(exclusions[e]).size() != 1) continue;
    for (std::size_t i = 0; i < bases.size(); ++i) {
      // Naming a base itself passes here; 'dc=org' against the base 'dc=example,dc=org' does not.
      if (names[e] == bases[i] || !isAtOrBelowComparable(bases[i], names[e])) continue;
      throw ValueFailure(fmt::format(
          "'directory -> exclude' in {} holds {}, which is above the search base {}: it would leave out every "
          "entry of that base. YAML splits a list written in [...] at every comma, also inside a DN: quote each DN "
          "there (exclude: ['ou=Servers,dc=example,dc=org']) or write the list as lines starting with '- '.",
          source, quoteText(exclusions[e]), quotedBases[i]));
    }
  }
  // Excluding one base of several keeps its clients as they are (out of scope
  // is not absent); excluding every base leaves nothing to read.
  const auto covered = [&](const std::string& base) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) { return isAtOrBelowComparable(base, name); });
  };
  // all_of is true for an empty list, so having no bases is ruled out first.
  if (!bases.empty() && std::all_of(bases.begin(), bases.end(), covered))
    throw ValueFailure(fmt::format("'directory -> exclude' in {} leaves out every search base ({}): nothing would be "
                                   "read. Remove the exclusion, or quote each DN in a [...] list.",
                                   source, text::join(quotedBases, ", ")));
  for (std::size_t e = 0; e < exclusions.size(); ++e) {
    const std::string& name = names[e];
    // Either direction has an effect: an exclusion below a base takes out part of it, one at or
    // above it the whole base.
    if (std::any_of(bases.begin(), bases.end(), [&](const std::string& base) {
          return isAtOrBelowComparable(name, base) || isAtOrBelowComparable(base, name);
        }))
      continue;
    logger().warning("The exclusion {} of directory.exclude lies neither below nor above a search base ({}), so it "
                     "leaves out nothing.",
                     quoteText(exclusions[e]), text::join(quotedBases, ", "));
  }
}

bool BaseSearch::foundBefore(std::string_view dn) const {
  if (earlier.empty()) return false;
  const std::string name = comparableDn(dn);
  for (const std::string& base : earlier)
    if (isAtOrBelowComparable(name, base)) return true;
  return false;
}

// An element whose DN is missing or no string cannot be compared, so it counts as new and is kept.
bool BaseSearch::foundBefore(const Element& element, const std::string& identifyingAttribute) const {
  if (earlier.empty() || element.isReference) return false;
  const std::optional<Value> dn = element.member(identifyingAttribute);
  return dn && dn->isString() && foundBefore(dn->asString());
}

// The bases ou=a,dc=x then dc=x then ou=b,dc=x give two searches: the first with nothing earlier,
// dc=x with ou=a,dc=x as earlier, and the third is skipped as inside dc=x. A base listed twice is
// skipped the second time.
std::vector<BaseSearch> baseSearches(const std::vector<std::string>& searchBases, bool noteSkipped) {
  std::vector<BaseSearch> searches;
  std::vector<std::string> searched;
  for (const std::string& base : searchBases) {
    const std::string comparable = comparableDn(base);
    bool inside = false;
    for (const std::string& earlier : searched) inside = inside || isAtOrBelowComparable(comparable, earlier);
    if (inside) {
      if (noteSkipped)
        logger().info("Search base {} lies within an earlier one; its entries are read there.", quoteText(base));
      continue;
    }
    // `searched` must not hold this base yet, or foundBefore would drop the entries of its own
    // search.
    searches.push_back({base, searched});
    searched.push_back(comparable);
  }
  return searches;
}

// The strings are taken by value because the coroutine outlives the call; `directory` and
// `attributes` are references and must live until the generator is done. A failure in one base
// ends the read, and later bases are not searched.
Generator<Element> readElementsOfBases(Directory& directory, std::vector<std::string> searchBases,
                                       std::string searchQuery, const settings::ComputerAttributes& attributes,
                                       std::string identifyingAttribute, std::int64_t pagedSearch) {
  for (const BaseSearch& search : baseSearches(searchBases)) {
    try {
      for (Element& element :
           readElements(directory, search.base, searchQuery, attributes, identifyingAttribute, pagedSearch)) {
        // A later base above an earlier one finds that one's entries again.
        if (search.foundBefore(element, identifyingAttribute)) continue;
        co_yield std::move(element);
      }
    } catch (const DirectoryFailure& failure) {
      // A base of one component in a list is most often a piece of a DN that
      // YAML split at its commas.
      if (failure.code() != NO_SUCH_OBJECT || searchBases.size() < 2 || search.base.find(',') != std::string::npos)
        throw;
      throw DirectoryFailure(
          fmt::format("{}. 'directory -> search_base' lists {} as a base of its own: YAML splits a list written in "
                      "[...] at every comma, also inside a DN; quote each DN there or write the list as lines "
                      "starting with '- '.",
                      failure.what(), quoteText(search.base)),
          failure.code());
    }
  }
}

// Excluded elements are counted but still passed on. The counts are complete only once the
// consumer has read to the end, and `exclusions` must live that long.
Generator<Element> countExcluded(Generator<Element> elements, Exclusions& exclusions, std::string identifyingAttribute) {
  for (Element& element : elements) {
    if (!element.isReference) {
      const std::optional<Value> dn = element.member(identifyingAttribute);
      if (dn && dn->isString()) exclusions.takesOut(dn->asString());
    }
    co_yield std::move(element);
  }
}

}  // namespace vdc::ldap
