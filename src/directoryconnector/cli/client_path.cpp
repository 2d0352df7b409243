/*
 * Turns a client path into a host name and containers, and tests a DN against those containers by
 * bringing its innermost-first order into the path's outermost-first order.
 */
#include "directoryconnector/cli/client_path.h"

#include <algorithm>

#include "common/text.h"
#include "directoryconnector/ldap/dn.h"

namespace vdc {

ClientPath splitClientPath(const std::string& path) {
  std::vector<std::string> pieces = text::split(path, '/');
  ClientPath result;
  result.hostname = std::move(pieces.back());
  pieces.pop_back();
  result.containers = std::move(pieces);
  return result;
}

std::vector<std::string> directoryPath(const std::string& dn) {
  const std::vector<ldap::Rdn> components = ldap::dnComponents(dn);
  std::vector<std::string> path;
  for (std::size_t i = 1; i < components.size(); ++i) path.push_back(components[i].value);
  return path;
}

bool containersMatch(const std::string& dn, const std::vector<std::string>& containers) {
  std::vector<std::string> above = directoryPath(dn);
  // Cut before reversing, so that the containers nearest the entry remain: for
  // CN=pc01,OU=room1,OU=school1,DC=x and two wanted containers, room1, school1, x becomes school1,
  // room1.
  if (above.size() > containers.size()) above.resize(containers.size());
  std::reverse(above.begin(), above.end());
  return above == containers;
}

}  // namespace vdc
