// Thirty simulated days of an operator's directory, run with the example
// configuration as it ships: every day computers are added, retired, moved
// and renamed, and now and then a room or a building is renamed or a room
// retired. After each day's run it prints how far the server has drifted
// from a first run over an empty server made from that day's directory
// (clients, assignments and groups that differ, collision suffixes set
// aside; the goal is none after any run), the requests the run sent, and the
// writes of a second run over the unchanged directory (the goal: none).
//
// Two layouts: unique unit names, and names that repeat in every building
// ("Floor 1", "Room 1"), as schools name their rooms.
// VDC_BENCH_DAYS (default 30) sets the number of days.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/value.h"
#include "support/mirror.h"
#include "support/paths.h"
#include "support/server_tools.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace {

using namespace vdc;

// Both simulated servers start from this state, a lone group whose id is the one drift() hands to
// mirrorDifference.
constexpr const char* kRootOnly = R"({"groups": [{"id": "clients"}]})";

// An unset or empty variable gives the fallback. Text that is not a number becomes 0 through atol,
// which for the day count leaves only day 0, the first run.
long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

// The directory as the days change it: units in a tree, computers in units.
class Site {
 public:
  struct Unit {
    std::string name;
    // An index into units_, so renaming a parent changes the DNs of everything below it without
    // touching the children.
    int parent;  // -1: the site's own unit
    // Retired units and computers stay in their vectors with this cleared, because other records
    // refer to them by index and erasing one would shift the rest.
    bool alive = true;
  };
  struct Computer {
    std::string cn;
    int unit;
    bool alive = true;
  };

  Site(std::string base, bool repeatedNames) : base_(std::move(base)), repeated_(repeatedNames) {}

  // Builds the DN from the unit upwards, with the names as they are now. With repeated names the
  // first room is "ou=Room 1,ou=Floor 1,ou=Building 1," followed by the base.
  std::string dnOf(int unit) const {
    return unit < 0 ? base_ : "ou=" + units_[unit].name + "," + dnOf(units_[unit].parent);
  }
  std::string dnOfComputer(const Computer& c) const { return "cn=" + c.cn + "," + dnOf(c.unit); }

  /// Five buildings of three floors of four rooms of five computers.
  std::string initialLdif() {
    // Each unit is written before what it contains, since an LDAP entry can only be added under an
    // existing parent. The loops make 60 rooms and 300 computers, pc1 to pc300, so the first
    // computer added later is pc301.
    std::string ldif;
    for (int b = 1; b <= 5; ++b) {
      const int building = addUnit("Building " + std::to_string(b), -1, ldif);
      for (int f = 1; f <= 3; ++f) {
        const int floor = addUnit(name("Floor", {b, f}), building, ldif);
        for (int r = 1; r <= 4; ++r) {
          const int room = addUnit(name("Room", {b, f, r}), floor, ldif);
          for (int c = 0; c < 5; ++c) ldif += addComputer(room);
        }
      }
    }
    return ldif;
  }

  /// One day's changes as LDIF for ldapmodify; `log` says what they were.
  std::string day(int number, std::mt19937& random, std::string& log) {
    // The records are applied in order, so every step updates the model as soon as its record is
    // written. A computer moved and then renamed on the same day is thus addressed by its new unit
    // in the second record; with late updates that DN would no longer exist.
    std::string ldif;
    // The list must not be empty, as the index is a remainder by its size. Callers rebuild the
    // list for every draw, so that entries retired earlier the same day cannot be picked.
    const auto pick = [&](const std::vector<int>& from) { return from[random() % from.size()]; };
    int adds = 0, deletions = 0, moves = 0, renames = 0;
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i, ++adds) ldif += addComputer(pick(rooms()));
    for (int i = 0, n = 1 + static_cast<int>(random() % 2); i < n; ++i, ++deletions) {
      Computer& c = computers_[pick(liveComputers())];
      ldif += "dn: " + dnOfComputer(c) + "\nchangetype: delete\n\n";
      c.alive = false;
    }
    for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i, ++moves) {
      Computer& c = computers_[pick(liveComputers())];
      const int to = pick(rooms());
      // The room drawn may be the one the computer is already in; then no record is written.
      if (to == c.unit) continue;
      // The old DN has to be written before c.unit changes. The RDN stays the same and only the
      // superior is new; as computer names are unique over the whole site, the target room cannot
      // hold the same cn already.
      ldif += "dn: " + dnOfComputer(c) + "\nchangetype: modrdn\nnewrdn: cn=" + c.cn +
              "\ndeleteoldrdn: 1\nnewsuperior: " + dnOf(to) + "\n\n";
      c.unit = to;
    }
    {
      Computer& c = computers_[pick(liveComputers())];
      const std::string renamed = "pc" + std::to_string(next_++);
      ldif += "dn: " + dnOfComputer(c) + "\nchangetype: modrdn\nnewrdn: cn=" + renamed + "\ndeleteoldrdn: 1\n\n";
      c.cn = renamed;
      ++renames;
    }
    log = std::to_string(adds) + " added, " + std::to_string(deletions) + " retired, " + std::to_string(moves) +
          " moved, " + std::to_string(renames) + " renamed";
    // The three rarer changes can fall on the same day: day 30 renames a room and then retires
    // one. If both draws hit the same room, dnOf already gives the new name for the deletion.
    if (number % 5 == 0) {
      const int room = pick(rooms());
      ldif += renameUnit(room, units_[room].name + " new");
      log += ", a room renamed";
    }
    if (number % 7 == 0) {
      const int building = pick(buildings());
      ldif += renameUnit(building, units_[building].name + "b");
      log += ", a building renamed";
    }
    if (number % 6 == 0) {
      const int room = pick(rooms());
      // LDAP deletes only entries without children, so the room's computers go first, those added
      // or moved in today included. Computers already retired are skipped because their entries
      // are gone.
      for (Computer& c : computers_) {
        if (!c.alive || c.unit != room) continue;
        ldif += "dn: " + dnOfComputer(c) + "\nchangetype: delete\n\n";
        c.alive = false;
      }
      ldif += "dn: " + dnOf(room) + "\nchangetype: delete\n\n";
      units_[room].alive = false;
      log += ", a room retired";
    }
    return ldif;
  }

 private:
  std::string name(const std::string& kind, std::vector<int> path) const {
    // Repeated names: "Floor 2" in every building, "Room 3" on every floor.
    if (repeated_) return kind + " " + std::to_string(path.back());
    // The full path makes the name unique: {2, 3, 1} gives "Room 2-3-1", where the repeated layout
    // gives "Room 1".
    std::string n = kind;
    for (std::size_t i = 0; i < path.size(); ++i) n += (i == 0 ? " " : "-") + std::to_string(path[i]);
    return n;
  }
  int addUnit(const std::string& unitName, int parent, std::string& ldif) {
    // The unit is stored first because dnOf looks it up by its index.
    units_.push_back({unitName, parent});
    const int unit = static_cast<int>(units_.size()) - 1;
    ldif += "dn: " + dnOf(unit) + "\nobjectClass: organizationalUnit\nou: " + unitName + "\n\n";
    return unit;
  }
  std::string addComputer(int unit) {
    computers_.push_back({"pc" + std::to_string(next_++), unit});
    const std::string& cn = computers_.back().cn;
    return "dn: " + dnOfComputer(computers_.back()) + "\nobjectClass: computer\ncn: " + cn + "\n\n";
  }
  std::string renameUnit(int unit, const std::string& newName) {
    // The record needs the DN under the old name, so it is built before the name is replaced.
    const std::string ldif = "dn: " + dnOf(unit) + "\nchangetype: modrdn\nnewrdn: ou=" + newName +
                             "\ndeleteoldrdn: 1\n\n";
    units_[unit].name = newName;
    return ldif;
  }
  int depth(int unit) const { return unit < 0 ? 0 : 1 + depth(units_[unit].parent); }
  // Levels count from the base at 0: buildings are 1, floors 2 and rooms 3. Checking the unit's
  // own flag is enough, since only rooms are ever retired and no unit lies below them.
  std::vector<int> unitsAt(int level) const {
    std::vector<int> out;
    for (int u = 0; u < static_cast<int>(units_.size()); ++u)
      if (units_[u].alive && depth(u) == level) out.push_back(u);
    return out;
  }
  std::vector<int> rooms() const { return unitsAt(3); }
  std::vector<int> buildings() const { return unitsAt(1); }
  std::vector<int> liveComputers() const {
    std::vector<int> out;
    for (int c = 0; c < static_cast<int>(computers_.size()); ++c)
      if (computers_[c].alive) out.push_back(c);
    return out;
  }

  std::string base_;
  bool repeated_;
  std::vector<Unit> units_;
  std::vector<Computer> computers_;
  // Shared by additions and renames and only ever increased, so a computer name never comes back,
  // even after its computer was retired.
  int next_ = 1;
};

// `requests` counts everything the server received in one run of the program; `writes` is the part
// of it that run() does not take for a read or a logout.
struct Run {
  int status;
  std::size_t requests;
  std::size_t writes;
};

// Runs the built connector against two servers over one directory: sim_ keeps its state from day
// to day, so that drift can build up there, while fresh_ is emptied before each comparison. The
// slapd fixture is held by reference and must outlive this object.
class Operator {
 public:
  Operator(test::SlapdFixture& slapd, std::string base) : slapd_(slapd), base_(std::move(base)) {
    test::writePrivateFile(dir_ + "/directory-password", slapd.userPassword + "\n");
    test::writePrivateFile(dir_ + "/vesk-password", sim_.password() + "\n");
  }

  Run run(test::SimulatorFixture& server, const std::string& report) {
    // Without this the counts below would include the requests of earlier runs.
    server.clearRequests();
    // Written anew for each run because the target alternates between the two servers. The stream
    // is a temporary, so the file is flushed and closed before the program starts.
    std::ofstream(dir_ + "/config.yaml") << test::shippedConfiguration(test::ShippedTargets::of(slapd_, server, dir_, base_));
    const test::ProcessResult result = test::runProgram({test::builtProgram("run-vesk-directory-connector"), "--config",
                                                         dir_ + "/config.yaml", "--report-file", dir_ + "/" + report});
    if (result.status != 0) std::fprintf(stderr, "%s\n", result.err.c_str());
    const Value requests = server.requestObjects();
    std::size_t writes = 0;
    for (const Value& r : requests.asList()) {
      const std::string method = r["method"].asString();
      // Adds 1 for a method that is neither "backend_exit" nor has a lower-case "get" anywhere in
      // its name. An unknown method therefore counts as a write.
      writes += method != "backend_exit" && method.find("get") == std::string::npos;
    }
    return {result.status, requests.asList().size(), writes};
  }

  test::MirrorDifference drift() {
    // The reset makes the next run a first run over the directory as it stands; sim_ is only read
    // here, so measuring does not disturb the days that follow.
    fresh_.reset();
    run(fresh_, "fresh.json");
    return test::mirrorDifference(sim_.state(), fresh_.state(), "clients");
  }

  test::SimulatorFixture& sim() { return sim_; }

 private:
  test::SlapdFixture& slapd_;
  std::string base_;
  std::string dir_ = test::makeTempDir("vdc-drift");
  test::SimulatorFixture sim_{{.initialState = kRootOnly}};
  test::SimulatorFixture fresh_{{.initialState = kRootOnly}};
};

void thirtyDays(benchmark::State& state, bool repeatedNames) {
  // Started once and shared by both benchmarks; each works below its own organisational unit, so
  // their trees do not meet.
  static std::unique_ptr<test::SlapdFixture> slapd = test::SlapdFixture::start("");
  const int days = static_cast<int>(setting("VDC_BENCH_DAYS", 30));
  const std::string site = repeatedNames ? "Repeated" : "Unique";
  const std::string base = "ou=" + site + "," + slapd->base;
  long worst = 0;
  long changedWrites = 0;
  long steadyRequests = 0;
  for (auto _ : state) {
    Site directory(base, repeatedNames);
    slapd->modify("dn: " + base + "\nobjectClass: organizationalUnit\nou: " + site + "\n\n" +
                  directory.initialLdif());
    Operator op(*slapd, base);
    // Fixed seeds give each layout the same sequence of draws on every run, so results can be
    // compared.
    std::mt19937 random(repeatedNames ? 7 : 11);
    std::printf("\n%s unit names: day, changes; requests of the day's run; drift after it (clients, assignments, "
                "groups); requests and writes of a second run over the unchanged directory\n",
                repeatedNames ? "Repeated" : "Unique");
    // Day 0 is the first run over the initial directory, with no changes before it.
    for (int day = 0; day <= days; ++day) {
      std::string log = "first run";
      if (day > 0) slapd->modify(directory.day(day, random, log));
      const Run changed = op.run(op.sim(), "report.json");
      const test::MirrorDifference d = op.drift();
      // Nothing may change the directory between this run and the day's first one, or its writes
      // would no longer show a lack of stability.
      const Run steady = op.run(op.sim(), "report.json");
      worst = std::max(worst, d.clients + d.assignments + d.groups);
      changedWrites += static_cast<long>(changed.writes);
      steadyRequests = static_cast<long>(steady.requests);
      std::printf("day %2d  %-62s status %d  requests %4zu  drift: %s  then: requests %zu, writes %zu\n", day,
                  log.c_str(), changed.status, changed.requests, d.describe().c_str(), steady.requests,
                  steady.writes);
      // A second run that writes or fails raises the result to at least 1, so a worst_drift of 0
      // also means that all second runs succeeded without writes.
      if (steady.writes != 0 || steady.status != 0) worst = std::max(worst, 1L);
    }
    std::fflush(stdout);
  }
  state.counters["worst_drift"] = static_cast<double>(worst);
  // Day 0 is part of the sum, so 30 days are divided by 31, and the first run's many writes weigh
  // on the average.
  state.counters["writes_per_day"] = static_cast<double>(changedWrites) / (days + 1);
  state.counters["steady_requests"] = static_cast<double>(steadyRequests);
}

void BM_ThirtyDaysUniqueNames(benchmark::State& state) { thirtyDays(state, false); }
void BM_ThirtyDaysRepeatedNames(benchmark::State& state) { thirtyDays(state, true); }

// One iteration is required: a second would add the same base unit to the shared slapd again.
BENCHMARK(BM_ThirtyDaysUniqueNames)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ThirtyDaysRepeatedNames)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
