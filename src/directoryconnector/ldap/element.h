// Search results turned into elements, values read out of them, and the
// masking of secret attribute values in log output.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"

namespace vdc::ldap {

/// Names of the attributes whose values are secrets; compared without regard
/// to case, as LDAP compares attribute names.
using SecretAttributes = std::set<std::string>;

/// One search result as the rest of the connector reads it: an entry with its
/// name and attributes, or a reference to another server.
///
/// Its members are read as one map holding the DN under "dn" (a paged
/// search's entries also "type": "searchResEntry") and then the attributes,
/// an attribute of the same name as a set one of those left out; a reference
/// reads {"type": "searchResRef", "uri": [urls]}. The log lines show that
/// map (flattened()).
struct Element {
  /// The entry's distinguished name as the directory wrote it; empty for a reference.
  std::string dn;
  /// The entry's attributes, name -> list of values (SearchEntry); a
  /// reference's is {"uri": [urls]}.
  Value attributes = Value::newMap();
  bool isReference = false;
  /// Whether it came from a paged search, whose entries carry their type.
  bool paged = false;

  /// The element of a search result; `secrets` hides values in its log.
  static Element of(const SearchEntry& entry, bool paged, const SecretAttributes& secrets);

  /// The member of that name, or else the first whose name equals it without
  /// regard to case (RFC 4512: the directory may write "dNSHostName" where
  /// the settings say "dnshostname"); none when there is none.
  std::optional<Value> member(std::string_view name) const;
  /// The members as one map, as the log lines show the element.
  Value flattened() const;
};

/// The member of an attribute map (as SearchEntry holds them) of that name,
/// or else the first whose name equals it without regard to case; null when
/// there is none.
const Value* findMember(const Value& attributes, std::string_view attribute);

/// The element's member (Element::member); with `flatten`, a list gives its first
/// item. A missing member is a key failure, an empty list an index failure.
Value getAttributeFromElement(const Element& element, std::string_view attribute, bool flatten = true);

/// The same read of an attribute that may well be absent: none where
/// getAttributeFromElement fails with a key or index failure. Throwing costs
/// more than the rest of a computer's conversion.
std::optional<Value> findAttributeInElement(const Element& element, std::string_view attribute);

/// The references of one run: each distinct one is logged once at WARNING.
class ReferenceLog {
 public:
  void skip(const Element& reference);

 private:
  std::set<std::string> seen_;
};

/// A secret value as it may be shown: a true text (or any true value) reads
/// "***secret***"; in a list, each true item does.
Value maskedSecret(const Value& value);
/// A copy of a result or element whose secret attribute values (at the top
/// level, in "attributes" and in "entry_attributes") are masked.
Value maskSecrets(const Value& result, const SecretAttributes& secrets);

/// For log calls: formats as the masked quoted form, and masks only when the
/// message is actually formatted.
struct SecretsMasked {
  const Value& value;
  const SecretAttributes& secrets;
};

/// The same for an element, flattened only when the message is formatted.
struct MaskedElement {
  const Element& element;
  const SecretAttributes& secrets;
};

}  // namespace vdc::ldap

// Always the quoted form: "{}" and "{:r}" alike.
template <>
struct fmt::formatter<vdc::ldap::SecretsMasked> : vdc::detail::QuotedOption {
  template <typename FormatContext>
  auto format(const vdc::ldap::SecretsMasked& m, FormatContext& ctx) const {
    const std::string text = vdc::ldap::maskSecrets(m.value, m.secrets).quotedText();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

template <>
struct fmt::formatter<vdc::ldap::MaskedElement> : vdc::detail::QuotedOption {
  template <typename FormatContext>
  auto format(const vdc::ldap::MaskedElement& m, FormatContext& ctx) const {
    const std::string text = vdc::ldap::maskSecrets(m.element.flattened(), m.secrets).quotedText();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

// An element unmasked, for the lines that show no attribute values of
// clients; "{}" and "{:r}" as for its map.
template <>
struct fmt::formatter<vdc::ldap::Element> : vdc::detail::QuotedOption {
  template <typename FormatContext>
  auto format(const vdc::ldap::Element& element, FormatContext& ctx) const {
    const vdc::Value map = element.flattened();
    const std::string text = quotedForm ? map.quotedText() : map.plainText();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};
