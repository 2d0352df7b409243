/*
 * Builds an equality filter whose value libldap escapes first, so "a*" for "cn" becomes
 * "(cn=a\2a)".
 */
#include "directoryconnector/ldap/filter.h"

#include <ldap.h>

#include <memory>

#include "common/failures.h"

namespace vdc::ldap {

std::string equalityFilter(const std::string& attribute, const std::string& value) {
  berval in{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
  berval out{0, nullptr};
  if (ldap_bv2escaped_filter_value(&in, &out) != 0) throw Failure("Cannot escape a search filter value");
  // Owns the buffer libldap allocated, so it is released even if building the string throws.
  const std::unique_ptr<char, decltype(&ber_memfree)> escaped(out.bv_val, &ber_memfree);
  return "(" + attribute + "=" + std::string(out.bv_val, out.bv_len) + ")";
}

}  // namespace vdc::ldap
