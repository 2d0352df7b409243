// Search results turned into elements, values read out of them, the
// directory check, and the masking of secret attribute values in log output.
#pragma once

#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>

#include "common/format.h"
#include "common/generator.h"
#include "common/value.h"

namespace vdc::ldap {

/// Names of the attributes whose values are secrets; compared without regard
/// to case, as LDAP compares attribute names.
using SecretAttributes = std::set<std::string>;

/// One search result flattened into an element; `secrets` hides values in its log.
Value convertElementToDict(Value element, const SecretAttributes& secrets);

/// The element's member of that name, or else the first whose name equals
/// it without regard to case (RFC 4512: the directory may write
/// "dNSHostName" where the settings say "dnshostname"); null when there is none.
const Value* findMember(const Value& element, std::string_view attribute);

/// The element's member (findMember); with `flatten`, a list gives its first
/// item. A missing member is a key failure, an empty list an index failure.
Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten = true);

/// The same read of an attribute that may well be absent: null where
/// getAttributeFromElement fails with a key or index failure. Throwing costs
/// more than the rest of a computer's conversion.
const Value* findAttributeInElement(const Value& element, std::string_view attribute);

/// Counts the entries among the elements (references to other servers are
/// logged, once each, and not counted); fails when there are none. With
/// `idAttribute`, entries without it (pre-staged computers, which would end
/// a run) are reported at WARNING, and the check ends with status 1.
void checkConnectionToDirectory(Generator<Value>& elements, const SecretAttributes& secrets,
                                const std::string& idAttribute = "");

/// Whether a search result or element is a reference to another server.
bool isReference(const Value& result);

/// The references of one run: each distinct one is logged once at WARNING.
class ReferenceLog {
 public:
  void skip(const Value& reference);

 private:
  std::set<std::string> seen_;
};

/// Whether a search result is an entry of the plain search.
bool isPlainEntry(const Value& result);
/// The DN of an entry of either search (member "dn" or "entry_dn"); null when
/// it has none (a reference).
Value entryDn(const Value& result);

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
