#include "directoryconnector/ldap/dn.h"

#include <ldap.h>

#include <memory>

#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"

namespace vdc::ldap {

namespace {

struct DnFree {
  void operator()(LDAPDN dn) const { ldap_dnfree(dn); }
};
using ParsedDn = std::unique_ptr<LDAPRDN, DnFree>;

// The copy supplies the terminating NUL that ldap_str2dn needs and a string_view does not promise.
// Null means there is no parsed form, and callers then take their fallback.
ParsedDn parse(std::string_view dn) {
  const std::string text(dn);
  LDAPDN parsed = nullptr;
  if (ldap_str2dn(text.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return nullptr;
  return ParsedDn(parsed);
}

/// The component texts as written: the name cut at the commas that the
/// parser took as separators (neither escaped nor inside a value).
std::vector<std::string> writtenPieces(std::string_view dn) {
  std::vector<std::string> pieces(1);
  for (std::size_t i = 0; i < dn.size(); ++i) {
    // The backslash and the character after it are copied together, so "OU=a\,b,DC=x" gives
    // "OU=a\,b" and "DC=x".
    if (dn[i] == '\\' && i + 1 < dn.size()) {
      pieces.back() += dn.substr(i, 2);
      ++i;
    } else if (dn[i] == ',') {
      pieces.emplace_back();
    } else {
      pieces.back() += dn[i];
    }
  }
  return pieces;
}

std::vector<Rdn> splitAtCommas(std::string_view dn) {
  std::vector<Rdn> components;
  for (std::string& piece : text::split(dn, ',')) {
    const std::size_t equals = piece.find('=');
    Rdn rdn{.text = piece, .type = {}, .value = piece};
    if (equals != std::string::npos) {
      rdn.type = piece.substr(0, equals);
      rdn.value = piece.substr(equals + 1);
    }
    components.push_back(std::move(rdn));
  }
  return components;
}

std::string_view view(const berval& b) { return {b.bv_val, b.bv_len}; }

}  // namespace

std::vector<Rdn> dnComponents(std::string_view dn) {
  if (dn.empty()) return {};
  const ParsedDn parsed = parse(dn);
  if (!parsed) return splitAtCommas(dn);
  std::vector<std::string> pieces = writtenPieces(dn);
  std::vector<Rdn> components;
  for (LDAPRDN* rdn = parsed.get(); *rdn; ++rdn) {
    // Only the first pair sets type and value: "cn=a+uid=b" gives "cn" and "a", while the text
    // keeps both.
    const LDAPAVA* first = (*rdn)[0];
    components.push_back({.text = {}, .type = std::string(view(first->la_attr)),
                          .value = std::string(view(first->la_value))});
  }
  // A multi-valued component ("cn=a+uid=b") is one piece as well; should the
  // cut disagree with the parser anyway, the parser's own form is used.
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (pieces.size() == components.size()) {
      components[i].text = std::move(pieces[i]);
    } else {
      // libldap allocates this string, so it is copied before being freed; it stays null on
      // failure, which gives an empty text.
      char* text = nullptr;
      ldap_rdn2str(parsed.get()[i], &text, LDAP_DN_FORMAT_LDAPV3 | LDAP_DN_PRETTY);
      components[i].text = text ? text : "";
      ldap_memfree(text);
    }
  }
  return components;
}

std::string dnFrom(const std::vector<Rdn>& components, std::size_t first) {
  std::string dn;
  for (std::size_t i = first; i < components.size(); ++i) {
    if (i > first) dn += ',';
    dn += components[i].text;
  }
  return dn;
}

std::string comparableDn(std::string_view dn) {
  const ParsedDn parsed = parse(dn);
  char* text = nullptr;
  // The null test on parsed comes first, so libldap never formats a missing name.
  if (!parsed || ldap_dn2str(parsed.get(), &text, LDAP_DN_FORMAT_LDAPV3 | LDAP_DN_PRETTY) != LDAP_SUCCESS || !text)
    return text::lower(dn);
  std::string result = text::lower(text);
  ldap_memfree(text);
  return result;
}

std::string getDomain(const std::string& dn) {
  std::vector<std::string> parts;
  for (const Rdn& rdn : dnComponents(dn)) {
    for (const char* prefix : {"DC=", "dc="}) {
      if (rdn.text.rfind(prefix, 0) == 0) {
        // The value with its escapes resolved; a value that repeats the
        // prefix loses it, as the name's text always did.
        parts.push_back(text::replaceAll(rdn.value, prefix, ""));
        break;
      }
    }
  }
  std::string domain = text::join(parts, ".");
  logger().debug("domain {:r} created from {}", quoted(domain), dn);
  return domain;
}

}  // namespace vdc::ldap
