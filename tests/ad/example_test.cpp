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
    inAd = line.starts_with("#directory:") || (inAd && line.starts_with("#  "));
    if (inAd) {
      adBranch += line.substr(1) + "\n";
    } else if (line == "directory:") {
      inGeneric = true;
    } else if (inGeneric && !line.empty() && line[0] != ' ') {
      inGeneric = false;
      rest += line + "\n";
    } else if (!inGeneric) {
      rest += line + "\n";
    }
  }
  EXPECT_NE(adBranch.find("search_query_computers: "
                          "(&(objectCategory=computer)(dNSHostName=*)(!(userAccountControl:1.2.840.113556.1.4.803:=2)))"),
            std::string::npos)
      << adBranch;
  return adBranch + rest;
}

/// The example, its Active Directory block in place, pointed at the domain,
/// the test's unit and (when given) the simulator; writing on.
struct AdExampleRun {
  SambaDomain& dc;
  const TestUnit& unit;
  std::string dir = makeTempDir("vdc-ad-example");

  AdExampleRun(SambaDomain& domain, const TestUnit& testUnit) : dc(domain), unit(testUnit) {
    writePrivateFile(dir + "/directory-password", dc.readerPassword + "\n");
  }

  ProcessResult run(const SimulatorFixture* sim, const std::vector<std::string>& extra) const {
    writePrivateFile(dir + "/vesk-password", (sim ? sim->password() : std::string("unused")) + "\n");
    std::string config = exampleForActiveDirectory();
    std::vector<std::pair<std::string, std::string>> names = {
        {"ldaps://dc1.example.org", dc.ldapsUrl},
        {"vesk-reader@example.org", "vesk-reader@example.test"},
        {"/etc/vesk/directory-password", dir + "/directory-password"},
        {"/etc/vesk/vesk-password", dir + "/vesk-password"},
        {"/etc/vesk/ad-ca.pem", dc.caFile},
        {"search_base: dc=example,dc=org", "search_base: '" + unit.dn + "'"},
        {"/var/log/vesk/directory-connector.log", dir + "/connector.log"},
        {"    id: cn ", "    id: dNSHostName "},
        {"write_changes_to_vesk: false", "write_changes_to_vesk: true"}};
    if (sim) {
      names.push_back({"https://vesk.example.org:4447", sim->baseUrl()});
      names.push_back({"username: directory-connector", "username: " + sim->username()});
    }
    for (const auto& [from, to] : names) config = text::replaceAll(config, from, to);
    std::ofstream(dir + "/config.yaml") << config;
    std::vector<std::string> argv = {builtProgram("run-vesk-directory-connector"), "--config", dir + "/config.yaml",
                                     "-l", "6"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return runProgram(argv);
  }
};

TEST(AdExample, TheActiveDirectoryBlockWorksAsItStands) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Example", schoolLayout() + SambaDomain::ouLdif("Staged", "{unit}", "") +
                                     SambaDomain::computerLdif("STAGED-01", "OU=Staged,{unit}"));
  const ProcessResult result = AdExampleRun(dc, unit).run(nullptr, {"--check-directory"});
  EXPECT_EQ(result.status, 0) << result.err;
  // The pre-staged account and the disabled one are left out by the filter.
  EXPECT_NE(result.err.find("matched " + std::to_string(schoolLayoutComputers() - 1) + " elements"),
            std::string::npos)
      << result.err;
}

// Run as it ships against the domain: a disabled computer is not mirrored,
// and a computer moved to another OU is in its new group alone after one run.
TEST(AdExample, TheShippedSettingsFollowAMovedComputerAndLeaveOutADisabledOne) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Shipped", schoolLayout());
  SimulatorFixture sim({.initialState = R"({"groups": [{"id": "clients"}]})"});
  const AdExampleRun example(dc, unit);
  const ProcessResult first = example.run(&sim, {});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(groupPathOf(sim, "lab-01.example.test"), "clients/t-shipped/berlin/lab");
  EXPECT_EQ(requestsOf(sim, "host_createVeskClient"), schoolLayoutComputers() - 1);
  EXPECT_EQ(groupPathOf(sim, "lab-off.example.test"), "");

  dc.modify("dn: CN=LAB-01,OU=Lab,OU=Berlin," + unit.dn + "\nchangetype: modrdn\nnewrdn: CN=LAB-01\n"
            "deleteoldrdn: 1\nnewsuperior: OU=Büro,OU=München," + unit.dn + "\n");
  sim.clearRequests();
  const ProcessResult moved = example.run(&sim, {});
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(groupPathOf(sim, "lab-01.example.test"), "clients/t-shipped/muenchen/buero");
  const Value state = sim.state();
  int assignments = 0;
  for (const Value& record : state["objectToGroups"].asList())
    assignments += record["objectId"] == Value(std::string("lab-01.example.test"));
  EXPECT_EQ(assignments, 1);
  // The emptied unit's group is gone; the next run over the unchanged domain only reads.
  sim.clearRequests();
  const ProcessResult again = example.run(&sim, {});
  ASSERT_EQ(again.status, 0) << again.err;
  for (const char* write : {"host_createVeskClient", "host_insertObject", "group_insertObject", "group_delete",
                            "objectToGroup_createObjects", "objectToGroup_deleteObjects"})
    EXPECT_EQ(requestsOf(sim, write), 0) << write;
}

}  // namespace
}  // namespace vdc::test
