// Client paths ("school1/room1/pc01") and how they are matched against DNs.
#pragma once

#include <string>
#include <vector>

namespace vdc {

/// A host name with the containers directly above it, outermost first.
struct ClientPath {
  std::string hostname;
  std::vector<std::string> containers;
};

/// Splits at every "/": the last piece is the host name.
ClientPath splitClientPath(const std::string& path);

/// The values of the DN's second and following components, innermost
/// container first, escapes resolved ("OU=a\, b" is the container "a, b").
std::vector<std::string> directoryPath(const std::string& dn);

/// Whether the containers, outermost first, are exactly those directly above
/// the entry, compared case-sensitively. No containers match every DN.
bool containersMatch(const std::string& dn, const std::vector<std::string>& containers);

}  // namespace vdc
