/*
 * Walks the elements of a computer search once, logs what it finds and turns the result into an
 * exit status. Each entry passes through two collectors, one for missing id attributes and one for
 * ids given more than once, which only gather during the loop. Their reports follow after it, when
 * the totals are known. An empty `idAttribute` turns both collectors off, so the check then only
 * counts.
 */
#include "directoryconnector/cli/directory_check.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/connector/conversion.h"

namespace vdc {

namespace {

// Caps the DNs kept and printed per problem, not the counts: with 7 affected entries the message
// says 7 and names the first 5.
constexpr std::size_t kNamedEntries = 5;

/// Entries without the attribute that a run reads the client id from.
struct EntriesWithoutId {
  std::int64_t count = 0;
  std::vector<std::string> first;

  void check(const ldap::Element& element, const std::string& attribute) {
    if (attribute.empty() || element.member(attribute)) return;
    ++count;
    if (first.size() < kNamedEntries) first.push_back(element.dn);
  }
  void report(const std::string& attribute) const {
    if (count == 0) return;
    std::string names;
    for (const std::string& dn : first) names += (names.empty() ? "" : "; ") + quoteText(dn);
    logger().warning(
        "{} of the entries have no {} to take the client id from, and a run ends at the first of them; add "
        "'({}=*)' to directory -> search_query_computers to leave them out. {}: {}",
        count, quoteText(attribute), attribute, count > static_cast<std::int64_t>(first.size()) ? "The first" : "They",
        names);
  }
};

/// Client ids that more than one entry in scope gives, made as the conversion
/// makes them (lower-cased): a run ends at the second entry of each.
class RepeatedIds {
 public:
  // The first entry of an id is only remembered in `firstDn_`. The second opens a Repeat that
  // starts at count 1 with the first entry's DN, and is then added itself, giving 2; later ones
  // only add to it. An excluded entry returns before it is remembered, so it can't make another
  // entry a repeat.
  void check(const ldap::Element& element, const std::string& attribute, const ldap::Exclusions* exclusions) {
    if (attribute.empty() || (exclusions && exclusions->covers(element.dn))) return;
    std::optional<std::string> id = connector::clientIdOf(element, attribute, element.dn);
    if (!id) return;
    const auto [first, isFirst] = firstDn_.try_emplace(std::move(*id), element.dn);
    if (isFirst) return;
    // `repeats_.size()` is taken before the push below, so it is the index that the new Repeat
    // will get.
    const auto [at, isNew] = repeatAt_.try_emplace(first->first, repeats_.size());
    if (isNew) repeats_.push_back({first->first, 1, {first->second}});
    Repeat& repeat = repeats_[at->second];
    ++repeat.count;
    if (repeat.first.size() < kNamedEntries) repeat.first.push_back(element.dn);
  }
  bool any() const { return !repeats_.empty(); }
  void report() const {
    for (const Repeat& repeat : repeats_) {
      std::string names;
      for (const std::string& dn : repeat.first) names += (names.empty() ? "" : "; ") + quoteText(dn);
      const bool all = repeat.count == static_cast<std::int64_t>(repeat.first.size());
      const bool many = repeat.count > 2;
      logger().error(
          "The client id {} comes from {} entries (ids are lower-cased), and a run ends at the second of them{} {}. "
          "Remove or disable the stale {}, or leave {} out with directory.exclude.",
          quoteText(repeat.id), repeat.count, all ? ":" : fmt::format("; the first {}:", repeat.first.size()), names,
          many ? "ones" : "one", many ? "them" : "it");
    }
  }

 private:
  struct Repeat {
    std::string id;
    std::int64_t count = 0;
    std::vector<std::string> first;
  };
  /// The DN of the first entry of each id: the only way to name it once a
  /// second one comes.
  std::unordered_map<std::string, std::string> firstDn_;
  // Position in `repeats_` by id. The vector keeps the report in the order in which ids were first
  // repeated, which the hash map would not.
  std::unordered_map<std::string, std::size_t> repeatAt_;
  std::vector<Repeat> repeats_;
};

}  // namespace

int checkConnectionToDirectory(Generator<ldap::Element>& elements, const ldap::SecretAttributes& secrets,
                               const std::string& idAttribute, const ldap::Exclusions* exclusions) {
  std::int64_t count = 0;
  ldap::ReferenceLog references;
  EntriesWithoutId withoutId;
  RepeatedIds repeated;
  try {
    for (const ldap::Element& element : elements) {
      if (element.isReference) {
        references.skip(element);
        continue;
      }
      ++count;
      logger().debug("Picked up element #{0}: {1}", count, ldap::MaskedElement{element, secrets});
      withoutId.check(element, idAttribute);
      repeated.check(element, idAttribute, exclusions);
    }
  } catch (const Interrupted&) {
    // Passed on without the error log that the handler below writes.
    throw;
  } catch (const std::exception& e) {
    logger().exception("{}", describeFailure(e));
    throw;
  }
  logger().info("The current settings matched {0} elements.", count);
  // References are not in the count, so a search that yields nothing but references fails here
  // too.
  if (count == 0) {
    logger().warning("No elements found. Does your search criteria fit?");
    throw Failure("No elements found. Does your search criteria fit?");
  }
  withoutId.report(idAttribute);
  repeated.report();
  return withoutId.count > 0 || repeated.any() ? 1 : 0;
}

}  // namespace vdc
