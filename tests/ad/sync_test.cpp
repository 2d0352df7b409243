// Writing runs against Active Directory: the group tree follows the OU tree
// (escaped commas, umlauts, OUs of the same name, deep chains), later runs
// change only what changed, and a moved or deleted computer is followed.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "ad/ad_run.h"

namespace vdc::test {
namespace {

const char* const kRootState = R"({"groups": [{"id": "clients"}]})";

SimulatorFixture::Options serverWithRoot() { return {.initialState = kRootState}; }

TEST(AdSync, RunsMirrorTheUnitTree) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Sync", schoolLayout());
  // A computer where Active Directory puts new ones: in no OU, so in no group.
  const std::string computers = "CN=Computers," + dc.base;
  dc.modify(SambaDomain::computerLdif("TSYNC-NEW", computers, "dNSHostName: tsync-new.example.test\n"));
  struct Cleanup {
    SambaDomain& dc;
    std::string dn;
    ~Cleanup() { dc.removeTree(dn); }
  } cleanup{dc, "CN=TSYNC-NEW," + computers};

  SimulatorFixture sim(serverWithRoot());
  // From the domain root, as operators start: the domain controller comes
  // along, and a reference to the configuration partition.
  AdRunConfig config{};
  const ProcessResult first = runAgainstDomain(dc, config, &sim);
  ASSERT_EQ(first.status, 0) << first.err;

  const std::map<std::string, std::string> paths = {
      {"ber-r1-01.example.test", "clients/t-sync/berlin/raum1"},
      {"ber-r1-02.example.test", "clients/t-sync/berlin/raum1"},
      {"lab-01.example.test", "clients/t-sync/berlin/lab"},
      {"lab-off.example.test", "clients/t-sync/berlin/lab"},
      {"muc-b-01.example.test", "clients/t-sync/muenchen/buero"},
      {"muc-r1-01.example.test", "clients/t-sync/muenchen/raum1"},
      {"kr-01.example.test", "clients/t-sync/klassenraeume"},
      {"spa-r1-01.example.test", "clients/t-sync/außenstelle, spandau/raum1"},
      {"deep-01.example.test", "clients/t-sync/l1/l2/l3/l4/l5/l6/l7/l8/l9/l10"},
      {"cnc-01.example.test", "clients/t-sync"},
      {"dc1.example.test", "clients/domain controllers"},
      {"tsync-new.example.test", ""},
  };
  for (const auto& [client, path] : paths) EXPECT_EQ(groupPathOf(sim, client), path) << client;
  // The three units named Raum1 are three groups.
  const std::set<std::string> rooms = {groupOf(sim, "ber-r1-01.example.test"), groupOf(sim, "muc-r1-01.example.test"),
                                       groupOf(sim, "spa-r1-01.example.test")};
  EXPECT_EQ(rooms.size(), 3u);
  EXPECT_EQ(requestsOf(sim, "host_createVeskClient"), static_cast<int>(paths.size()));
  EXPECT_EQ(countLines(first.err, "Skipping reference"), 1) << first.err;

  // Nothing changed: nothing is created again.
  sim.clearRequests();
  const ProcessResult second = runAgainstDomain(dc, config, &sim);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(requestsOf(sim, "host_createVeskClient"), 0);
  EXPECT_EQ(requestsOf(sim, "group_insertObject"), 0);

  // Sending only changes: not even the assignments the server holds.
  sim.clearRequests();
  config.behaviour = "{root_dir_in_vesk: clients, write_changes_to_vesk: true, group_handling: dn, "
                     "update_existing_clients: true, send_only_changes: true}";
  const ProcessResult third = runAgainstDomain(dc, config, &sim);
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(requestsOf(sim, "objectToGroup_createObjects"), 0);
  EXPECT_EQ(requestsOf(sim, "group_insertObject"), 0);
  EXPECT_EQ(requestsOf(sim, "host_insertObject"), 0);

  // One computer moves to the lab, one is deleted.
  dc.modify(unit.expand("dn: CN=BER-R1-02,OU=Raum1,OU=Berlin,{unit}\nchangetype: modrdn\nnewrdn: CN=BER-R1-02\n"
                        "deleteoldrdn: 1\nnewsuperior: OU=Lab,OU=Berlin,{unit}\n\n"
                        "dn: CN=KR-01,OU=Klassenräume,{unit}\nchangetype: delete\n"));
  config.behaviour = "{root_dir_in_vesk: clients, write_changes_to_vesk: true, group_handling: dn, "
                     "update_existing_clients: true, prefer_location_from_directory: true}";
  const ProcessResult moved = runAgainstDomain(dc, config, &sim);
  ASSERT_EQ(moved.status, 0) << moved.err;
  EXPECT_EQ(groupPathOf(sim, "ber-r1-02.example.test"), "clients/t-sync/berlin/lab");
  EXPECT_EQ(groupPathOf(sim, "kr-01.example.test"), "");
  EXPECT_EQ(groupPathOf(sim, "ber-r1-01.example.test"), "clients/t-sync/berlin/raum1");
}

TEST(AdSync, EachGroupGetsItsOwnUnitsDescription) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Desc", schoolLayout());
  struct Expected {
    const char* client;
    // Descriptions from the name, innermost group first. The test unit's own
    // group is left out: the name's pieces are counted, not its units, so a
    // client in CN=Computers inside the unit that the directory happens to
    // hand over first describes that group by its container.
    std::vector<std::string> dn;
    std::vector<std::string> directory;  // descriptions from the units
  };
  const std::vector<Expected> cases = {
      {"ber-r1-01.example.test",
       {"OU=Raum1,OU=Berlin,{unit}", "OU=Berlin,{unit}"},
       {"Berlin Raum 1", "Standort Berlin", "Test unit T-Desc"}},
      {"muc-b-01.example.test",
       {"OU=Büro,OU=München,{unit}", "OU=München,{unit}"},
       {"Büro München", "Standort München"}},
      {"spa-r1-01.example.test",
       {"OU=Raum1,OU=Außenstelle\\, Spandau,{unit}", "OU=Außenstelle\\, Spandau,{unit}"},
       {"Spandau Raum 1", "Außenstelle in Spandau"}},
      {"kr-01.example.test", {"OU=Klassenräume,{unit}"}, {"Alle Klassenräume"}},
  };
  for (const char* kind : {"dn", "directory"}) {
    SCOPED_TRACE(kind);
    SimulatorFixture sim(serverWithRoot());
    AdRunConfig config{.searchBase = unit.dn};
    config.behaviour = std::string("{root_dir_in_vesk: clients, write_changes_to_vesk: true, group_handling: dn, "
                                   "group_description: ") + kind + "}";
    const ProcessResult result = runAgainstDomain(dc, config, &sim);
    ASSERT_EQ(result.status, 0) << result.err;
    for (const Expected& e : cases) {
      SCOPED_TRACE(e.client);
      const std::vector<std::string>& wanted = std::string(kind) == "dn" ? e.dn : e.directory;
      // Up the tree from the client's group.
      std::string group = groupOf(sim, e.client);
      for (const std::string& description : wanted) {
        EXPECT_EQ(descriptionOf(sim, group), unit.expand(description)) << group;
        const Value groups = sim.state().get("groups");
        for (const Value& g : groups.asList())
          if (g.get("id").plainText() == group) {
            group = g.get("parentGroupId").plainText();
            break;
          }
      }
    }
  }
}

TEST(AdSync, AttributeNamesInAnyCase) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Case",
                "dn: CN=MAC-01,{unit}\nobjectClass: computer\nsAMAccountName: MAC-01$\nuserAccountControl: 4096\n"
                "dNSHostName: mac-01.example.test\nnetworkAddress: 00:11:22:33:44:55\n");
  SimulatorFixture sim(serverWithRoot());
  AdRunConfig config{.searchBase = unit.dn, .filter = "(&(objectcategory=computer)(dnshostname=*))"};
  config.mapping = "{client: {id: dnshostname, hardwareAddress: networkaddress}}";
  const ProcessResult result = runAgainstDomain(dc, config, &sim);
  ASSERT_EQ(result.status, 0) << result.err;
  const Value hosts = sim.state().get("hosts");
  ASSERT_EQ(hosts.asList().size(), 1u) << hosts.quotedText();
  EXPECT_EQ(hosts[0].get("id"), Value("mac-01.example.test"));
  EXPECT_EQ(hosts[0].get("hardwareAddress"), Value("00:11:22:33:44:55"));
}

}  // namespace
}  // namespace vdc::test
