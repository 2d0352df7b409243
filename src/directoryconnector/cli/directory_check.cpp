#include "directoryconnector/cli/directory_check.h"

#include <cstdint>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"

namespace vdc {

namespace {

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

}  // namespace

int checkConnectionToDirectory(Generator<ldap::Element>& elements, const ldap::SecretAttributes& secrets,
                               const std::string& idAttribute) {
  std::int64_t count = 0;
  ldap::ReferenceLog references;
  EntriesWithoutId withoutId;
  try {
    for (const ldap::Element& element : elements) {
      if (element.isReference) {
        references.skip(element);
        continue;
      }
      ++count;
      logger().debug("Picked up element #{0}: {1}", count, ldap::MaskedElement{element, secrets});
      withoutId.check(element, idAttribute);
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    logger().exception("{}", describeFailure(e));
    throw;
  }
  logger().info("The current settings matched {0} elements.", count);
  if (count == 0) {
    logger().warning("No elements found. Does your search criteria fit?");
    throw Failure("No elements found. Does your search criteria fit?");
  }
  withoutId.report(idAttribute);
  return withoutId.count > 0 ? 1 : 0;
}

}  // namespace vdc
