// Distinguished names taken apart by libldap's RFC 4514 parser, so that an
// escaped comma ("OU=Außenstelle\, Spandau") stays inside its component.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vdc::ldap {

/// One component (RDN) of a distinguished name.
struct Rdn {
  /// The component as the name writes it, escapes and blanks included.
  std::string text;
  /// The attribute type of its first value, as written ("OU", "cn").
  std::string type;
  /// That value with its escapes resolved ("Außenstelle, Spandau").
  std::string value;
};

/// The components of a name, innermost first. A text that is no RFC 4514
/// name (no "=" in a piece, a stray quote) is split at every comma and each
/// piece at its first "=", as names were taken apart before; the empty
/// name has no components.
std::vector<Rdn> dnComponents(std::string_view dn);

/// The texts of the components from `first` on, joined with commas: the
/// name of an entry above. Empty when `first` is past the last component.
std::string dnFrom(const std::vector<Rdn>& components, std::size_t first);

/// The name in libldap's RFC 4514 form (no blanks around separators, the
/// same escapes for every way of writing a character), lower-cased, for
/// comparing names; a text that is no name comes back lower-cased.
std::string comparableDn(std::string_view dn);

/// The domain of a distinguished name: its "DC="/"dc=" components, joined by dots.
std::string getDomain(const std::string& dn);

}  // namespace vdc::ldap
