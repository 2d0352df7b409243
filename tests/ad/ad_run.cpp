/*
 * Builds a throwaway organisational unit in a Samba domain, runs the connector program against it
 * and reads back what arrived at the simulated vesk server. A TestUnit lives as long as its
 * subtree: the constructor clears and fills it, the destructor removes it. LDIF is written with
 * the placeholder {unit}, which expand turns into the unit's DN. runAgainstDomain fills the gaps
 * in its configuration, writes it as YAML and starts the program; the remaining functions count
 * log lines or search the simulator's state and requests.
 */
#include "ad/ad_run.h"

#include <algorithm>
#include <fstream>

#include "common/text.h"

namespace vdc::test {

TestUnit::TestUnit(SambaDomain& domain, const std::string& name, const std::string& ldifBelow)
    : dc(domain), dn("OU=" + name + "," + domain.base) {
  // Clears what an earlier run may have left, since the destructor swallows a failed removal; the
  // entries added next would otherwise collide with it.
  dc.removeTree(dn);
  dc.modify(SambaDomain::ouLdif(name, dc.base, "Test unit " + name) + expand(ldifBelow));
}

TestUnit::~TestUnit() {
  try {
    dc.removeTree(dn);
  } catch (...) {
    // The next test of the same name removes what is left.
  }
}

// Replaces every {unit}, so one layout text fits under any unit: "OU=Lab,{unit}" becomes
// "OU=Lab,OU=<name>,<base>".
std::string TestUnit::expand(const std::string& ldif) const { return text::replaceAll(ldif, "{unit}", dn); }

namespace {

std::string computer(const std::string& name, const std::string& parent, const std::string& extra = "") {
  return SambaDomain::computerLdif(name, parent, "dNSHostName: " + text::lower(name) + ".example.test\n" + extra);
}

}  // namespace

// Entries are added in the order written, so each parent has to come before its children. Adding
// or removing a computer here means changing schoolLayoutComputers too.
std::string schoolLayout() {
  using D = SambaDomain;
  std::string l;
  l += D::ouLdif("Berlin", "{unit}", "Standort Berlin");
  l += D::ouLdif("Raum1", "OU=Berlin,{unit}", "Berlin Raum 1");
  l += computer("BER-R1-01", "OU=Raum1,OU=Berlin,{unit}");
  l += computer("BER-R1-02", "OU=Raum1,OU=Berlin,{unit}");
  l += D::ouLdif("Lab", "OU=Berlin,{unit}", "Labor Berlin");
  l += computer("LAB-01", "OU=Lab,OU=Berlin,{unit}");
  // Disabled, as samba-tool creates an account without --prepare-oldjoin.
  l += text::replaceAll(computer("LAB-OFF", "OU=Lab,OU=Berlin,{unit}"), "userAccountControl: 4096",
                        "userAccountControl: 4098");
  l += D::ouLdif("München", "{unit}", "Standort München");
  l += D::ouLdif("Büro", "OU=München,{unit}", "Büro München");
  l += computer("MUC-B-01", "OU=Büro,OU=München,{unit}");
  // The name Raum1 recurs under Berlin, München and Spandau, so only the parent tells the three
  // apart.
  l += D::ouLdif("Raum1", "OU=München,{unit}", "München Raum 1");
  l += computer("MUC-R1-01", "OU=Raum1,OU=München,{unit}");
  l += D::ouLdif("Klassenräume", "{unit}", "Alle Klassenräume");
  l += computer("KR-01", "OU=Klassenräume,{unit}");
  // The LDIF receives "\,", which keeps the comma inside the OU's name instead of ending that part
  // of the DN.
  l += D::ouLdif("Außenstelle\\, Spandau", "{unit}", "Außenstelle in Spandau");
  l += D::ouLdif("Raum1", "OU=Außenstelle\\, Spandau,{unit}", "Spandau Raum 1");
  l += computer("SPA-R1-01", "OU=Raum1,OU=Außenstelle\\, Spandau,{unit}");
  std::string parent = "{unit}";
  for (int level = 1; level <= 10; ++level) {
    const std::string name = "L" + std::to_string(level);
    l += D::ouLdif(name, parent, "Ebene " + std::to_string(level));
    // Each round nests one level deeper; after the tenth, parent is
    // "OU=L10,OU=L9,...,OU=L1,{unit}".
    parent = "OU=" + name + "," + parent;
  }
  l += computer("DEEP-01", parent);
  // A container, not an OU: its computers belong to no group below the unit's own.
  l += "dn: CN=Computers,{unit}\nobjectClass: container\n\n";
  l += computer("CNC-01", "CN=Computers,{unit}");
  return l;
}

// Counts the disabled LAB-OFF and CNC-01 in the plain container as well.
int schoolLayoutComputers() { return 10; }

ProcessResult runAgainstDomain(const SambaDomain& dc, AdRunConfig c, const SimulatorFixture* sim,
                               const std::vector<std::string>& arguments, int level) {
  if (c.address.empty()) c.address = dc.ldapsUrl;
  if (c.user.empty()) {
    c.user = dc.readerDn;
    // The reader's password is filled in only along with the reader's DN; a caller who names a
    // user keeps the password given, even an empty one.
    if (c.password.empty()) c.password = dc.readerPassword;
  }
  if (c.searchBase.empty()) c.searchBase = dc.base;
  if (c.connectionOptions.empty()) c.connectionOptions = "{verify: " + dc.caFile + ", paged_search_limit: 500}";
  const std::string dir = makeTempDir("vdc-ad-run");
  const std::string quote = "'";
  // Inside single quotes YAML writes a quote as two, so O'Neil becomes 'O''Neil'. directoryExtra
  // continues the directory section and needs its indentation; extra starts at top level. Both
  // must end with a line break when not empty, because another key follows directly.
  std::string yaml = "log_file: ''\ndirectory:\n  address: " + c.address + "\n  user: " + quote +
                     text::replaceAll(c.user, "'", "''") + quote + "\n  password: " + quote + c.password + quote +
                     "\n  search_base: " + quote + text::replaceAll(c.searchBase, "'", "''") + quote +
                     "\n  search_query_computers: " + quote + c.filter + quote +
                     "\n  connection_options: " + c.connectionOptions + "\n" + c.directoryExtra;
  yaml += "behaviour: " + c.behaviour + "\nmapping: " + c.mapping + "\n" + c.extra;
  if (sim) {
    yaml += "vesk:\n  address: " + sim->baseUrl() + "\n  username: " + sim->username() + "\n  password: '" +
            sim->password() + "'\n  connection_options: {verify_certificate: false}\n";
  } else {
    yaml += "vesk: {address: http://127.0.0.1:9, username: nobody, password: nothing, connection_options: {verify_certificate: false}}\n";
  }
  const std::string file = dir + "/connector.yml";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << yaml;
  std::vector<std::string> argv{builtProgram("run-vesk-directory-connector"), "--config", file,
                                "--log-level-stderr", std::to_string(level)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv);
}

int countLines(const std::string& text, const std::string& needle) {
  int count = 0;
  // Adds 1 per matching line, however often the needle occurs in it.
  for (const std::string& line : text::split(text, '\n')) count += line.find(needle) != std::string::npos;
  return count;
}

}  // namespace vdc::test

namespace vdc::test {

// Gives the group of the first matching record, or an empty string when the client is in none.
std::string groupOf(const SimulatorFixture& sim, const std::string& clientId) {
  const Value records = sim.state().get("objectToGroups");
  for (const Value& record : records.asList())
    if (record.get("objectId").plainText() == clientId) return record.get("groupId").plainText();
  return {};
}

// Walks from the client's group up to the root, putting each name in front: a group "Raum1_" under
// "Berlin" gives "Berlin/Raum1". A client without a group gives an empty path.
std::string groupPathOf(const SimulatorFixture& sim, const std::string& clientId) {
  const Value groups = sim.state().get("groups");
  std::string group = groupOf(sim, clientId);
  std::string path;
  // The limit of 50 levels ends the walk if the parents form a loop.
  for (int depth = 0; !group.empty() && depth < 50; ++depth) {
    // Trailing underscores are dropped from the shown name only; the parent lookup below still
    // needs the full id.
    std::string name = group;
    while (name.size() > 1 && name.back() == '_') name.pop_back();
    path = path.empty() ? name : name + "/" + path;
    std::string parent;
    for (const Value& g : groups.asList())
      if (g.get("id").plainText() == group && !g.get("parentGroupId").isNull()) parent = g.get("parentGroupId").plainText();
    group = parent;
  }
  return path;
}

// The two bracketed results keep a group without a description apart from a group that does not
// exist.
std::string descriptionOf(const SimulatorFixture& sim, const std::string& groupId) {
  const Value groups = sim.state().get("groups");
  for (const Value& g : groups.asList())
    if (g.get("id").plainText() == groupId)
      return g.get("description").isNull() ? "(none)" : g.get("description").plainText();
  return "(no group)";
}

int requestsOf(const SimulatorFixture& sim, const std::string& method) {
  int count = 0;
  const Value requests = sim.requestObjects();
  for (const Value& request : requests.asList()) count += request.get("method").plainText() == method;
  return count;
}

}  // namespace vdc::test
