// The names taken from distinguished names: the groups of the conversion
// (getGrouplist, getGroupsFromDN), the domain and client id (getDomain,
// getFQDN), and the deletion mode's client paths matched against DNs.
//
// Input lines: the DN, the element's objectCategory (none when empty), the
// client's name, a client path; every further line "name=replacement" is an
// entry of the group-name replacement map.
#include <algorithm>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/text.h"
#include "directoryconnector/cli/client_path.h"
#include "directoryconnector/connector/conversion.h"
#include "fuzz_target.h"

namespace {

using vdc::Value;
using vdc::fuzz::require;

bool isAsciiBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A replacement from the settings may hold any text; a name from the DN
// holds a comma only where the DN escapes or quotes one.
void checkGroupNames(const Value& groups, const std::string& from, bool replaced) {
  const bool commaWritable = from.find_first_of("\\\"") != std::string::npos;
  for (const Value& group : groups.asList()) {
    const std::string& name = group.asString();
    require(replaced || commaWritable || name.find(',') == std::string::npos,
            "a group name from a DN holds no comma it does not escape", from);
    require(name.empty() || (!isAsciiBlank(name.front()) && !isAsciiBlank(name.back())),
            "a group name has no blanks at its ends", name);
  }
}

vdc::connector::GroupNames replacementMap(const std::string& lines) {
  vdc::connector::GroupNames map;
  for (const std::string& line : vdc::text::split(lines, '\n')) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) map.insert_or_assign(line.substr(0, equals), line.substr(equals + 1));
  }
  return map;
}

void checkGroups(const std::string& dn, const std::string& category, const std::string& replacements) {
  using namespace vdc::connector;
  const Value groups = getGrouplist(dn);
  checkGroupNames(groups, dn, false);
  // Without a category or replacements the parent groups are the DN's own.
  require(getGroupsFromDN(vdc::ldap::Element{.dn = dn}, dn, {}).quotedText() == groups.quotedText(),
          "the parent groups of a bare element are the DN's groups", dn);
  vdc::ldap::Element element{.dn = dn};
  if (!category.empty()) element.attributes.mutableMap().set("objectCategory", Value::list({category}));
  checkGroupNames(getGroupsFromDN(element, dn, replacementMap(replacements)), dn, true);
}

void checkClientId(const std::string& dn, const std::string& name) {
  using namespace vdc::connector;
  require(getDomain(dn).find(',') == std::string::npos, "a domain holds no comma", dn);
  const std::string id = getFQDN(vdc::ldap::Element{.dn = dn, .attributes = Value::map({{"cn", Value::list({name})}})}, "cn", dn);
  require(vdc::text::lower(id) == id, "a client id is lower case", id);
  require(isFqdn(id) || !isFqdn(name), "a name with two dots is kept as the client id", id);
}

void checkClientPath(const std::string& dn, const std::string& path) {
  const vdc::ClientPath split = vdc::splitClientPath(path);
  std::vector<std::string> pieces = split.containers;
  pieces.push_back(split.hostname);
  require(vdc::text::join(pieces, "/") == path, "a client path splits into its pieces", path);
  require(vdc::containersMatch(dn, {}), "no containers match every DN", dn);
  std::vector<std::string> above = vdc::directoryPath(dn);
  std::reverse(above.begin(), above.end());
  require(vdc::containersMatch(dn, above), "a DN matches its own containers", dn);
  if (!split.containers.empty() && vdc::containersMatch(dn, split.containers)) {
    require(split.containers.size() <= above.size(), "no more containers match than the DN has", dn);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vdc::fuzz::discardLogs();
  const std::vector<std::string> field = vdc::fuzz::fields(vdc::fuzz::asText(data, size), 5);
  const std::string& dn = field[0];
  checkGroups(dn, field[1], field[4]);
  checkClientId(dn, field[2]);
  checkClientPath(dn, field[3]);
  return 0;
}
