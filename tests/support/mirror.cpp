/*
 * Compares two server states by the group tree and the memberships below a root group, and builds
 * a runnable configuration from the shipped example. Each state is first reduced to a Shape, in
 * which groups are known by their path and not by their id, and the differences are then counted
 * between two Shapes. The configuration side replaces exact lines of the example with a test's own
 * addresses and files.
 */
#include "support/mirror.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "common/format.h"
#include "common/text.h"
#include "support/background_program.h"
#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc::test {

namespace {

// Drops all trailing underscores, lab__ becoming lab, so that ids differing only in them compare
// as equal.
std::string withoutSuffix(std::string name) {
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// Multisets, because two ids such as lab and lab_ under one parent reduce to the same path and
// must still count as two.
struct Shape {
  std::multiset<std::string> groups;                          // paths below the root group
  std::map<std::string, std::multiset<std::string>> clients;  // client -> paths of its groups
};

class Paths {
 public:
  Paths(const Value& state, const std::string& root) : root_(root) {
    for (const Value& group : state.get("groups").asList()) {
      // A group without a type is kept; only one that names another type is left out.
      if (group.get("type").isString() && group.get("type") != Value("HostGroup")) continue;
      parents_[group.get("id").plainText()] = group.get("parentGroupId");
    }
  }
  /// The path of a group below the root ("" for the root itself); none when it is not below it.
  bool pathOf(const std::string& id, std::string& path) const {
    std::vector<std::string> names;
    std::string current = id;
    // The bound ends the walk if the parents form a circle; such a group counts as not below the
    // root.
    for (std::size_t depth = 0; depth < 1000; ++depth) {
      // Tested before the lookup, so the root needs no record of its own in the state.
      if (current == root_) {
        // Names were gathered from the group upwards: for pc in lab in root they are pc, lab, and
        // the path becomes lab/pc.
        std::reverse(names.begin(), names.end());
        path = text::join(names, "/");
        return true;
      }
      const auto found = parents_.find(current);
      // An unknown group or one without a parent ends outside the root; path is then left as it
      // was.
      if (found == parents_.end() || !found->second.isString()) return false;
      // Only the name in the path is shortened; the lookup goes on with the full id.
      names.push_back(withoutSuffix(current));
      current = found->second.asString();
    }
    return false;
  }
  const std::map<std::string, Value>& groups() const { return parents_; }

 private:
  std::string root_;
  std::map<std::string, Value> parents_;
};

Shape shapeOf(const Value& state, const std::string& root) {
  const Paths paths(state, root);
  Shape shape;
  std::string path;
  for (const auto& [id, parent] : paths.groups())
    if (id != root && paths.pathOf(id, path)) shape.groups.insert(path);
  for (const Value& record : state.get("objectToGroups").asList()) {
    if (record.get("groupType").isString() && record.get("groupType") != Value("HostGroup")) continue;
    // A client directly in the root group gets the empty path, which counts as an assignment. One
    // with no group below the root gets no entry at all.
    if (paths.pathOf(record.get("groupId").plainText(), path))
      shape.clients[record.get("objectId").plainText()].insert(path);
  }
  return shape;
}

// Both sets must be sorted, as std::multiset is. Duplicates count singly: {a, a, b} against {a, c}
// leaves a, b and c, so 3.
template <typename Set>
long symmetricDifference(const Set& a, const Set& b) {
  std::vector<typename Set::value_type> out;
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return static_cast<long>(out.size());
}

}  // namespace

std::string MirrorDifference::describe() const {
  return fmt::format("clients {}, assignments {}, groups {}", clients, assignments, groups);
}

MirrorDifference mirrorDifference(const Value& state, const Value& fresh, const std::string& rootGroup) {
  const Shape a = shapeOf(state, rootGroup);
  const Shape b = shapeOf(fresh, rootGroup);
  MirrorDifference difference;
  difference.groups = symmetricDifference(a.groups, b.groups);
  // The clients of both sides, so that one known to a single state is compared with an empty set.
  std::set<std::string> clients;
  for (const auto& [client, groups] : a.clients) clients.insert(client);
  for (const auto& [client, groups] : b.clients) clients.insert(client);
  const std::multiset<std::string> none;
  for (const std::string& client : clients) {
    const auto inA = a.clients.find(client);
    const auto inB = b.clients.find(client);
    const long apart =
        symmetricDifference(inA == a.clients.end() ? none : inA->second, inB == b.clients.end() ? none : inB->second);
    // A client moved from group x to y adds two assignments, one lost and one gained, but only one
    // client.
    difference.assignments += apart;
    if (apart > 0) ++difference.clients;
  }
  return difference;
}

std::vector<std::string> groupPathsOf(const Value& state, const std::string& client, const std::string& rootGroup) {
  const Shape shape = shapeOf(state, rootGroup);
  const auto found = shape.clients.find(client);
  if (found == shape.clients.end()) return {};
  // In sorted order, with a path repeated if several of the client's groups share it.
  return std::vector<std::string>(found->second.begin(), found->second.end());
}

ShippedTargets ShippedTargets::of(const SlapdFixture& slapd, const SimulatorFixture& server, const std::string& dir,
                                  const std::string& searchBase) {
  // The password files are only named here; the caller has to write them before a run.
  return {.directoryAddress = slapd.url,
          .bindDn = slapd.userDn,
          .directoryPasswordFile = dir + "/directory-password",
          .searchBase = searchBase,
          .caFile = slapd.caFile,
          .veskAddress = server.baseUrl(),
          .veskUser = server.username(),
          .veskPasswordFile = dir + "/vesk-password",
          .logFile = dir + "/connector.log"};
}

std::string shippedConfiguration(const ShippedTargets& t,
                                 const std::vector<std::pair<std::string, std::string>>& edits) {
  std::string config = readFile(std::string(VDC_SOURCE_DIR) + "/examples/directory-connector.yaml");
  // Whole lines with indent and line end, so that a match cannot stop halfway through a value. The
  // old values tell apart keys that occur in both branches, such as address.
  std::vector<std::pair<std::string, std::string>> all = {
      {"  address: ldap://ldap.example.org:389\n", "  address: " + t.directoryAddress + "\n"},
      {"  user: cn=vesk-reader,dc=example,dc=org\n", "  user: '" + t.bindDn + "'\n"},
      {"  passwordFile: /etc/vesk/directory-password\n", "  passwordFile: " + t.directoryPasswordFile + "\n"},
      {"  search_base: dc=example,dc=org\n", "  search_base: '" + t.searchBase + "'\n"},
      {"    verify: true\n", "    verify: " + t.caFile + "\n"},
      {"  address: https://vesk.example.org:4447\n", "  address: " + t.veskAddress + "\n"},
      {"  username: directory-connector\n", "  username: " + t.veskUser + "\n"},
      {"  passwordFile: /etc/vesk/vesk-password\n", "  passwordFile: " + t.veskPasswordFile + "\n"},
      {"  write_changes_to_vesk: false\n", "  write_changes_to_vesk: true\n"},
      {"log_file: /var/log/vesk/directory-connector.log\n", "log_file: " + t.logFile + "\n"},
  };
  // The caller's edits come last and must match the text as already changed, for example
  // write_changes_to_vesk: true and not false.
  all.insert(all.end(), edits.begin(), edits.end());
  for (const auto& [from, to] : all) {
    const std::size_t at = config.find(from);
    // Fails loudly when the example no longer has a line, rather than running with a setting that
    // was never replaced.
    if (at == std::string::npos) throw std::runtime_error("the example configuration lacks " + from);
    config.replace(at, from.size(), to);
  }
  return config;
}

}  // namespace vdc::test
