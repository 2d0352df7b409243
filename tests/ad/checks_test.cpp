// What Active Directory adds to the checks: references from the domain root,
// pre-staged computers without a host name, and the deletion mode.
#include <gtest/gtest.h>

#include "ad/ad_run.h"
#include "common/text.h"

namespace vdc::test {
namespace {

TEST(AdChecks, ReferencesAreNoEntries) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Refs", schoolLayout());
  // From the domain root: the layout's computers and the domain controller,
  // and a reference to the configuration partition on every page.
  const std::string matched = "matched " + std::to_string(schoolLayoutComputers() + 1) + " elements";
  for (const char* pageSize : {"2", "500"}) {
    SCOPED_TRACE(pageSize);
    AdRunConfig config{};
    config.connectionOptions = "{verify: " + dc.caFile + ", paged_search_limit: " + pageSize + "}";
    const ProcessResult result = runAgainstDomain(dc, config, nullptr, {"--check-directory"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(matched), std::string::npos) << result.err;
    EXPECT_EQ(countLines(result.err, "Skipping reference to different server"), 1) << result.err;
  }
}

// Six accounts made before their computers joined: no dNSHostName yet.
std::string preStaged() {
  std::string ldif = SambaDomain::ouLdif("Staged", "{unit}", "Pre-staged accounts");
  for (int i = 1; i <= 6; ++i)
    ldif += SambaDomain::computerLdif("STAGED-0" + std::to_string(i), "OU=Staged,{unit}");
  return ldif;
}

TEST(AdChecks, PreStagedComputersAreNamed) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Staged", schoolLayout() + preStaged());
  AdRunConfig config{.searchBase = unit.dn, .filter = "(objectCategory=computer)"};

  const ProcessResult check = runAgainstDomain(dc, config, nullptr, {"--check-directory"});
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_NE(check.err.find("matched " + std::to_string(schoolLayoutComputers() + 6) + " elements"),
            std::string::npos) << check.err;
  const std::string warning = "6 of the entries have no 'dNSHostName' to take the client id from";
  ASSERT_EQ(countLines(check.err, warning), 1) << check.err;
  EXPECT_EQ(countLines(check.err, "add '(dNSHostName=*)' to directory -> search_query_computers"), 1);
  // The first five in the directory's order, which is not the order of creation.
  int named = 0;
  for (int i = 1; i <= 6; ++i)
    named += countLines(check.err, unit.expand("'CN=STAGED-0" + std::to_string(i) + ",OU=Staged,{unit}'"));
  EXPECT_EQ(named, 5) << check.err;

  // The run ends at the first of them, naming it; the dry run's summary
  // counts the actions printed before.
  SimulatorFixture sim({.initialState = R"({"groups": [{"id": "clients"}]})"});
  const ProcessResult run = runAgainstDomain(dc, config, &sim, {"--dry-run"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("KeyError: The entry 'CN=STAGED-0"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(unit.expand(",OU=Staged,{unit}' has no 'dNSHostName' for the client id; add "
                                     "'(dNSHostName=*)' to directory -> search_query_computers")),
            std::string::npos) << run.err;
  const std::string header = "---------- vesk actions ----------\n";
  const std::size_t start = run.out.find(header);
  ASSERT_NE(start, std::string::npos) << run.out;
  int printed = 0;
  for (const std::string& line : text::split(run.out.substr(start + header.size()), '\n')) printed += !line.empty();
  EXPECT_NE(run.err.find("; " + std::to_string(printed) + " actions listed on standard output"), std::string::npos)
      << run.err << run.out;

  // With the filter that the message suggests, both pass.
  config.filter = "(&(objectCategory=computer)(dNSHostName=*))";
  EXPECT_EQ(runAgainstDomain(dc, config, nullptr, {"--check-directory"}).status, 0);
}

TEST(AdDeletion, DeletesComputersOnlyAndReadsEscapedUnits) {
  SambaDomain& dc = SambaDomain::shared();
  // A user of the same name as a computer.
  TestUnit unit(dc, "T-Delete",
                schoolLayout() + SambaDomain::ouLdif("Staff", "{unit}", "") +
                    "dn: CN=LAB-01,OU=Staff,{unit}\nobjectClass: user\nsAMAccountName: lab01-user\n\n");
  AdRunConfig config{.user = dc.adminPrincipal, .password = dc.adminPassword, .searchBase = unit.dn};
  const ProcessResult result = runAgainstDomain(
      dc, config, nullptr, {"--delete-clients", "LAB-01", "Außenstelle, Spandau/Raum1/SPA-R1-01", "Raum1/KR-01"});
  // KR-01 is not in a Raum1: refused by its path, the others deleted.
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("No Client with id KR-01 and groups ['Raum1'] found!"), std::string::npos) << result.err;
  EXPECT_FALSE(dc.exists(unit.expand("CN=LAB-01,OU=Lab,OU=Berlin,{unit}")));
  EXPECT_FALSE(dc.exists(unit.expand("CN=SPA-R1-01,OU=Raum1,OU=Außenstelle\\, Spandau,{unit}")));
  EXPECT_TRUE(dc.exists(unit.expand("CN=LAB-01,OU=Staff,{unit}")));
  EXPECT_TRUE(dc.exists(unit.expand("CN=KR-01,OU=Klassenräume,{unit}")));
}

}  // namespace
}  // namespace vdc::test
