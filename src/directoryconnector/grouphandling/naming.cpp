#include "directoryconnector/grouphandling/naming.h"

#include "common/logging/logging.h"
#include "common/text.h"
#include "common/value.h"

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
  for (const std::string& piece : text::split(dn, ',')) {
    for (const char* prefix : {"DC=", "dc="}) {
      if (piece.rfind(prefix, 0) == 0) {
        parts.push_back(text::replaceAll(piece, prefix, ""));
        break;
      }
    }
  }
  std::string domain = text::join(parts, ".");
  logger().debug("domain {:r} created from {}", quoted(domain), dn);
  return domain;
}

}  // namespace vdc::grouphandling
