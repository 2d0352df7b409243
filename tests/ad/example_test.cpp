// The example configuration's Active Directory block, as it stands but for
// the names, against the domain.
#include <gtest/gtest.h>

#include <fstream>

#include "ad/ad_run.h"
#include "common/text.h"
#include "support/background_program.h"
#include "support/server_tools.h"

namespace vdc::test {
namespace {

/// The example with its commented Active Directory branch in place of the
/// directory branch.
std::string exampleForActiveDirectory() {
  const std::string example = readFile(std::string(VDC_SOURCE_DIR) + "/examples/directory-connector.yaml");
  std::string adBranch;
  std::string rest;
  bool inGeneric = false;
  bool inAd = false;
  for (const std::string& line : text::split(example, '\n')) {
    // The commented block starts at "#directory:" and lasts while lines begin with "#" and two
    // spaces, the indent of its keys. A blank line or an ordinary "# " comment ends it.
    inAd = line.starts_with("#directory:") || (inAd && line.starts_with("#  "));
    if (inAd) {
      // Only the "#" is cut off, so the indent that YAML depends on stays: "#  address: x" becomes
      // "  address: x".
      adBranch += line.substr(1) + "\n";
    } else if (line == "directory:") {
      inGeneric = true;
    } else if (inGeneric && !line.empty() && line[0] != ' ') {
      // The first line that is neither blank nor indented ends the dropped block and is itself
      // kept, as it belongs to what follows.
      inGeneric = false;
      rest += line + "\n";
    } else if (!inGeneric) {
      rest += line + "\n";
    }
  }
  // Fails here, with the text that was found, when the example's block has moved or its filter has
  // changed; the test below relies on that filter.
  EXPECT_NE(adBranch.find("search_query_computers: (&(objectCategory=computer)(dNSHostName=*))"), std::string::npos)
      << adBranch;
  return adBranch + rest;
}

// STAGED-01 is given no host name, so the expected count stays at the layout's ten only if the
// example's own filter is in force.
TEST(AdExample, TheActiveDirectoryBlockWorksAsItStands) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Example", schoolLayout() + SambaDomain::ouLdif("Staged", "{unit}", "") +
                                     SambaDomain::computerLdif("STAGED-01", "OU=Staged,{unit}"));
  const std::string dir = makeTempDir("vdc-ad-example");
  writePrivateFile(dir + "/directory-password", dc.readerPassword + "\n");
  writePrivateFile(dir + "/vesk-password", "unused\n");
  std::string config = exampleForActiveDirectory();
  // The pairs are replaced one after another across the whole text. The spaces around "id: cn"
  // keep that pair from matching inside a longer key or value.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"ldaps://dc1.example.org", dc.ldapsUrl},
           {"vesk-reader@example.org", "vesk-reader@example.test"},
           {"/etc/vesk/directory-password", dir + "/directory-password"},
           {"/etc/vesk/vesk-password", dir + "/vesk-password"},
           {"/etc/vesk/ad-ca.pem", dc.caFile},
           {"search_base: dc=example,dc=org", "search_base: '" + unit.dn + "'"},
           {"/var/log/vesk/directory-connector.log", dir + "/connector.log"},
           {"    id: cn ", "    id: dNSHostName "}})
    config = text::replaceAll(config, from, to);
  std::ofstream(dir + "/config.yaml") << config;
  const ProcessResult result = runProgram({builtProgram("run-vesk-directory-connector"), "--config",
                                           dir + "/config.yaml", "--check-directory", "-l", "6"});
  EXPECT_EQ(result.status, 0) << result.err << config;
  // The pre-staged account is left out by the filter.
  EXPECT_NE(result.err.find("matched " + std::to_string(schoolLayoutComputers()) + " elements"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace vdc::test
