// Incremental runs against Active Directory (Samba): uSNChanged with the
// root DSE's highestCommittedUSN, objectGUID anchors, and the domain
// controller's identity (dsServiceName and invocationId).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "ad/ad_run.h"
#include "common/json.h"
#include "common/text.h"

namespace vdc::test {
namespace {

// Runs the program several times over one small OU and judges each run by the JSON report (kind of
// read, entries read), the simulator's groups and hosts, and the log. The fixture keeps the OU,
// the simulator and the state file alive between runs, so each run continues from what the one
// before stored. Order therefore matters: a full read comes first, and directory edits go between
// runs. The second test edits the state file instead, to force a full read.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The host name is lower-cased, so INC-05 becomes the client id "inc-05.example.test". `extra` is
// appended as it stands and needs its own line ends.
std::string computer(const std::string& name, const std::string& parent, const std::string& extra = "") {
  return SambaDomain::computerLdif(name, parent, "dNSHostName: " + text::lower(name) + ".example.test\n" + extra);
}

// Takes the second character of the first matching line as its level digit; '?' for no match makes
// a comparison with '4' fail.
char levelOf(const std::string& log, const std::string& needle) {
  for (const std::string& line : text::split(log, '\n'))
    if (line.find(needle) != std::string::npos && line.size() > 1) return line[1];
  return '?';
}

// Members are initialised in the order declared: `unit` needs `dc`, and both file paths need
// `dir`. The four computers are the 4 entries a full read expects.
struct AdIncremental {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit{dc, "T-Incr",
                SambaDomain::ouLdif("R1", "{unit}", "Room 1") + SambaDomain::ouLdif("R2", "{unit}", "Room 2") +
                    computer("INC-01", "OU=R1,{unit}", "description: first\n") +
                    computer("INC-02", "OU=R1,{unit}", "description: second\n") + computer("INC-03", "OU=R1,{unit}") +
                    computer("INC-04", "OU=R2,{unit}")};
  SimulatorFixture sim{{.initialState = R"({"groups": [{"id": "clients"}]})"}};
  std::string dir = makeTempDir("vdc-ad-incremental");
  std::string stateFile = dir + "/state.json";
  std::string reportFile = dir + "/report.json";

  ProcessResult run(const std::string& fullReadEvery = "24") {
    AdRunConfig c{};
    c.searchBase = unit.dn;
    c.behaviour = "{root_dir_in_vesk: clients, write_changes_to_vesk: true, group_handling: dn, "
                  "update_existing_clients: true, prefer_location_from_directory: true}";
    // The description is mapped so that a change to an attribute other than the name shows on the
    // simulator's host.
    c.mapping = "{client: {id: dNSHostName, description: description}}";
    c.extra = "state_file: " + stateFile + "\nreport_file: " + reportFile + "\n";
    c.directoryExtra = "  incremental: true\n  full_read_every: " + fullReadEvery + "\n";
    ProcessResult result = runAgainstDomain(dc, c, &sim);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  Value report() const { return parseJson(readFile(reportFile)); }
  std::string readKind() const { return report()["directory"]["read"].plainText(); }
  long entriesRead() const { return report()["directory"]["entries"].asInt(); }
  // "(no host)" tells a missing host from one with an empty description.
  std::string descriptionOfHost(const std::string& id) const {
    const Value state = sim.state();
    for (const Value& h : state["hosts"].asList())
      if (h["id"].plainText() == id) return h["description"].plainText();
    return "(no host)";
  }
};

TEST(AdIncremental, AReadOfTheChangesSeesAddedChangedMovedAndRenamedComputersAndADeletionWaitsForAFullRead) {
  AdIncremental t;
  t.run();
  EXPECT_EQ(t.readKind(), "full");
  EXPECT_EQ(t.entriesRead(), 4);
  const std::string state = readFile(t.stateFile);
  EXPECT_NE(state.find("dsServiceName CN=NTDS Settings"), std::string::npos) << state.substr(0, 400);
  EXPECT_NE(state.find("\"tracking\": \"uSNChanged\""), std::string::npos);

  // Nothing changed since the first run, so the delta is empty.
  t.run();
  EXPECT_EQ(t.readKind(), "delta");
  EXPECT_EQ(t.entriesRead(), 0);

  const std::string r1 = "OU=R1," + t.unit.dn, r2 = "OU=R2," + t.unit.dn;
  // Five records touch four computers: INC-04 is renamed and then given a new host name, hence 4
  // entries below. The rename must come first, as the last record addresses the new DN.
  t.dc.modify(computer("INC-05", r1) +
              "dn: CN=INC-02," + r1 + "\nchangetype: modify\nreplace: description\ndescription: changed\n\n"
              "dn: CN=INC-03," + r1 + "\nchangetype: modrdn\nnewrdn: CN=INC-03\ndeleteoldrdn: 1\nnewsuperior: " + r2 +
              "\n\n"
              "dn: CN=INC-04," + r2 + "\nchangetype: modrdn\nnewrdn: CN=INC-14\ndeleteoldrdn: 1\n\n"
              "dn: CN=INC-14," + r2 + "\nchangetype: modify\nreplace: dNSHostName\ndNSHostName: inc-14.example.test\n");
  const ProcessResult changes = t.run();
  EXPECT_EQ(t.readKind(), "delta");
  EXPECT_EQ(t.entriesRead(), 4) << changes.err;
  EXPECT_EQ(groupPathOf(t.sim, "inc-05.example.test"), "clients/t-incr/r1");
  EXPECT_EQ(t.descriptionOfHost("inc-02.example.test"), "changed");
  EXPECT_EQ(groupPathOf(t.sim, "inc-03.example.test"), "clients/t-incr/r2");
  EXPECT_EQ(groupPathOf(t.sim, "inc-14.example.test"), "clients/t-incr/r2");
  EXPECT_EQ(groupPathOf(t.sim, "inc-04.example.test"), "") << "the former name keeps its assignment";
  EXPECT_EQ(countLines(changes.err, "Renamed in the directory"), 1) << changes.err;
  EXPECT_EQ(countLines(changes.err, "Moved in the directory"), 1) << changes.err;

  // A deleted computer no longer turns up in a search for changes, so its assignment survives the
  // delta.
  t.dc.removeTree("CN=INC-01," + r1);
  t.run();
  EXPECT_EQ(t.readKind(), "delta");
  EXPECT_EQ(groupPathOf(t.sim, "inc-01.example.test"), "clients/t-incr/r1");
  // 0.0002 hours is 0.72 seconds; the pause of 1.1 seconds makes the full read due.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  t.run("0.0002");
  EXPECT_EQ(t.readKind(), "full");
  EXPECT_EQ(groupPathOf(t.sim, "inc-01.example.test"), "");
  EXPECT_EQ(groupPathOf(t.sim, "inc-05.example.test"), "clients/t-incr/r1");
}

TEST(AdIncremental, AnotherDomainControllerOrAMarkThatWentBackMeansAFullRead) {
  AdIncremental t;
  t.run();
  const std::string good = readFile(t.stateFile);
  const std::size_t at = good.find("invocationId ");
  ASSERT_NE(at, std::string::npos);
  struct Case {
    const char* name;
    std::string state;
    const char* reason;
  };
  std::string otherDc = good;
  // The stored id gains a leading "X" and no longer matches the controller's.
  otherDc.insert(at + std::string("invocationId ").size(), "X");
  std::string later = good;
  // 9 is the length of the searched text, so `mark` points at the first digit. A stored 4321 would
  // become 99994321, far above the controller's own number.
  const std::size_t mark = later.find("\"mark\": \"") + 9;
  later.insert(mark, "9999");
  const Case cases[] = {{"another domain controller", otherDc, "another domain controller behind the address"},
                        {"the mark went back", later, "change mark went back"}};
  for (const Case& c : cases) {
    // Each case starts from an edited copy of the first run's state, whatever the previous case's
    // run left in the file.
    std::ofstream(t.stateFile, std::ios::binary | std::ios::trunc) << c.state;
    const ProcessResult result = t.run();
    EXPECT_EQ(t.readKind(), "full") << c.name;
    EXPECT_EQ(t.entriesRead(), 4) << c.name;
    EXPECT_EQ(levelOf(result.err, c.reason), '4') << c.name << result.err;
  }
}

}  // namespace
}  // namespace vdc::test
