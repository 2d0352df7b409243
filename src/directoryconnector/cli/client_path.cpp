#include "directoryconnector/cli/client_path.h"

#include <algorithm>

#include "common/text.h"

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
  // Splitting at two characters is splitting at one once the other is replaced.
  std::string separated = dn;
  std::replace(separated.begin(), separated.end(), '=', ',');
  const std::vector<std::string> pieces = text::split(separated, ',');
  std::vector<std::string> path;
  for (std::size_t i = 3; i < pieces.size(); i += 2) path.push_back(pieces[i]);
  return path;
}

bool containersMatch(const std::string& dn, const std::vector<std::string>& containers) {
  std::vector<std::string> above = directoryPath(dn);
  if (above.size() > containers.size()) above.resize(containers.size());
  std::reverse(above.begin(), above.end());
  return above == containers;
}

}  // namespace vdc
