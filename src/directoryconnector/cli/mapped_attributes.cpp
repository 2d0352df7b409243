/*
 * Pairs each non-empty attribute name of the mapping with the setting it came from, then looks the
 * names up in the directory's schema and throws at the first one missing. The schema is read only
 * when the mapping names something.
 */
#include "directoryconnector/cli/mapped_attributes.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "common/failures.h"
#include "common/text.h"
#include "common/value.h"
#include "directoryconnector/config/unknown_keys.h"
#include "directoryconnector/ldap/schema.h"

namespace vdc {

void requireMappedAttributesKnown(ldap::DirectoryConnection& connection,
                                  const settings::ComputerAttributes& attributes) {
  std::vector<std::pair<std::string, std::string>> named;  // setting, attribute
  for (const auto& [field, name] : attributes.fields)
    if (!name.empty()) named.emplace_back("mapping -> client -> " + field, name);
  if (!attributes.depotAddress.empty())
    named.emplace_back("mapping -> depot -> address_attribute", attributes.depotAddress);
  if (named.empty()) return;

  const auto known = ldap::readAttributeTypeNames(connection);
  if (!known) return;
  for (const auto& [setting, name] : named) {
    // The entry's own name is no attribute, yet every element carries it.
    const std::string lowered = text::lower(name);
    // The lookup uses the lower-cased name, so the known names have to be in lower case; the
    // message still quotes the name as written.
    if (lowered == "dn" || known->contains(lowered)) continue;
    const std::vector<std::string_view> candidates(known->begin(), known->end());
    const std::optional<std::string> suggestion = closestKey(lowered, candidates);
    // Compared with the text built for the field "id" above: if that prefix changes here or there
    // alone, a missing id attribute gets the wrong consequence in its message.
    const bool id = setting == "mapping -> client -> id";
    throw ValueFailure(fmt::format("The directory's schema has no attribute {} ({}), so {}{}", quoteText(name),
                                   setting,
                                   id ? "no computer could have a client id" : "a run would empty that field on every client",
                                   suggestion ? "; did you mean " + quoteText(*suggestion) + "?" : ""));
  }
}

}  // namespace vdc
