#include "directoryconnector/grouphandling/naming.h"

#include "common/logging/logging.h"
#include "common/text.h"
#include "common/value.h"
#include "directoryconnector/ldap/dn.h"

namespace vdc::grouphandling {

const std::vector<std::pair<std::string, std::string>> ID_REPLACMENTS = {
    {"ö", "oe"},
    {"ä", "ae"},
    {"ü", "ue"},
};

std::string replaceUmlauts(std::string s) {
  for (const auto& [from, to] : ID_REPLACMENTS) s = text::replaceAll(std::move(s), from, to);
  return s;
}

std::string getDomain(const std::string& dn) {
  std::vector<std::string> parts;
  for (const ldap::Rdn& rdn : ldap::dnComponents(dn)) {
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

}  // namespace vdc::grouphandling
