// Whole runs of the program against the test program's Active Directory
// domain (support/samba_domain.h) and the server simulator, and the layout of
// organisational units and computers that the tests build below an OU of
// their own.
#pragma once

#include <string>
#include <vector>

#include "support/paths.h"
#include "support/samba_domain.h"
#include "support/simulator.h"

namespace vdc::test {

/// An OU of the domain for one test, with the given layout below it; the
/// tree is removed when the test is over.
class TestUnit {
 public:
  /// "OU=<name>,<domain base>", emptied first if a failed run left it behind.
  TestUnit(SambaDomain& dc, const std::string& name, const std::string& ldifBelow = "");
  ~TestUnit();
  TestUnit(const TestUnit&) = delete;
  TestUnit& operator=(const TestUnit&) = delete;

  /// The LDIF text with "{unit}" replaced by the unit's DN.
  std::string expand(const std::string& ldif) const;

  SambaDomain& dc;
  std::string dn;
};

/// The layout an operator meets (with "{unit}" for the test's OU): nested OUs
/// with descriptions, umlauts, an escaped comma, three OUs named "Raum1", a
/// chain of ten OUs, a disabled computer and computers in CN=Computers-like
/// containers. Every enabled computer has a dNSHostName "<cn>.example.test".
std::string schoolLayout();
/// The number of computers with a dNSHostName in schoolLayout().
int schoolLayoutComputers();

/// The settings of one run; the YAML pieces are flow mappings.
struct AdRunConfig {
  std::string address{};  // the domain's ldaps URL unless set
  std::string user{};     // the reader account unless set
  std::string password{};
  std::string searchBase{};
  std::string filter = "(&(objectCategory=computer)(dNSHostName=*))";
  std::string connectionOptions{};  // "{verify: <CA file>, paged_search_limit: 500}" unless set
  std::string behaviour = "{root_dir_in_vesk: clients, write_changes_to_vesk: true, group_handling: dn}";
  std::string mapping = "{client: {id: dNSHostName}}";
  std::string extra{};  // further top-level lines
  std::string directoryExtra{};  // further lines of the directory branch ("  key: value\n")
};

/// Runs the program with the configuration (and the simulator as the vesk
/// server, when given), logging at `level` on standard error.
ProcessResult runAgainstDomain(const SambaDomain& dc, AdRunConfig config, const SimulatorFixture* sim,
                               const std::vector<std::string>& arguments = {}, int level = 6);

/// The number of lines of `text` that contain `needle`.
int countLines(const std::string& text, const std::string& needle);

}  // namespace vdc::test

namespace vdc::test {

/// The path of groups from the root group down to the group the client is
/// assigned to below it ("clients/t-sync/berlin"), without the "_" that
/// tells groups of the same name apart; empty without an assignment.
std::string groupPathOf(const SimulatorFixture& sim, const std::string& clientId);
/// The group the client is assigned to; empty without one.
std::string groupOf(const SimulatorFixture& sim, const std::string& clientId);
/// The description of a group on the simulator; "(none)" without one.
std::string descriptionOf(const SimulatorFixture& sim, const std::string& groupId);
/// How many requests of the method the simulator received.
int requestsOf(const SimulatorFixture& sim, const std::string& method);

}  // namespace vdc::test
