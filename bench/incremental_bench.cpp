// Incremental runs over 100,000 computers in 2,000 organisational units of a
// throwaway slapd (entryCSN), each step beside a plain full run of the same
// directory into a second simulated server:
//   1. a first run into an empty server (a full read that writes the state),
//   2. a run over the unchanged directory (a read of the changes),
//   3. a run after 1% of the computers changed: a third moved to another
//      unit, a third renamed, a third with a new description,
//   4. a full read after 1% of the computers were deleted.
// For each: directory_operations (search requests, pages included),
// entries_read, server_requests, wall time, peak_rss_MB of the measured run,
// and same_end_state: 1 when the server ends as the plain full run leaves its own.
//
// VDC_BENCH_COMPUTERS (default 100000, 50 per unit) sets the size.
#include <benchmark/benchmark.h>
#include <ldap.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "directoryconnector/cli/incremental_run.h"
#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/incremental/state.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/report/run_report.h"
#include "peak_rss.h"
#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

// Every search request the connector sends, counted where it enters libldap:
// this program is linked with --wrap=ldap_search_ext.
extern "C" int __real_ldap_search_ext(LDAP* ld, const char* base, int scope, const char* filter, char** attrs,
                                      int attrsonly, LDAPControl** serverControls, LDAPControl** clientControls,
                                      struct timeval* timeout, int sizeLimit, int* msgid);

namespace {
std::uint64_t g_searchRequests = 0;
std::uint64_t searchRequestsSent() { return g_searchRequests; }
}  // namespace

extern "C" int __wrap_ldap_search_ext(LDAP* ld, const char* base, int scope, const char* filter, char** attrs,
                                      int attrsonly, LDAPControl** serverControls, LDAPControl** clientControls,
                                      struct timeval* timeout, int sizeLimit, int* msgid) {
  ++g_searchRequests;
  return __real_ldap_search_ext(ld, base, scope, filter, attrs, attrsonly, serverControls, clientControls, timeout,
                                sizeLimit, msgid);
}

namespace {

using namespace vdc;

constexpr int kPerUnit = 50;

long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

const int kUnits = static_cast<int>(setting("VDC_BENCH_COMPUTERS", 100000) / kPerUnit);
const int kComputers = kUnits * kPerUnit;

std::string unitDn(int u) { return "ou=unit" + std::to_string(u) + ",dc=example,dc=org"; }
std::string computerName(int u, int c) { return "pc" + std::to_string(u) + "-" + std::to_string(c); }

std::string directoryLdif() {
  std::string ldif;
  for (int u = 0; u < kUnits; ++u) {
    ldif += "dn: " + unitDn(u) + "\nobjectClass: organizationalUnit\nou: unit" + std::to_string(u) + "\n\n";
    for (int c = 0; c < kPerUnit; ++c) {
      const std::string cn = computerName(u, c);
      ldif += "dn: cn=" + cn + "," + unitDn(u) + "\nobjectClass: computer\ncn: " + cn + "\ndescription: Computer " +
              cn + "\n\n";
    }
  }
  return ldif;
}

const char* const kRootOnly = R"({"groups": [{"id": "clients"}]})";

struct World {
  std::unique_ptr<test::SlapdFixture> slapd = test::SlapdFixture::start(directoryLdif(), {.tls = false});
  test::SimulatorFixture incremental{{.initialState = kRootOnly}};
  test::SimulatorFixture reference{{.initialState = kRootOnly}};
  std::string stateFile = test::makeTempDir("vdc-incremental-bench") + "/state.json";
};

World& world() {
  static World w;
  return w;
}

using bench::peakRssKb;
using bench::resetPeakRss;

Value settingsTree(const test::SimulatorFixture& sim, bool incremental) {
  World& w = world();
  Value directory = Value::map({{"address", w.slapd->url},
                                {"search_base", w.slapd->base},
                                {"search_query_computers", "(objectClass=computer)"}});
  if (incremental) directory.mutableMap().set("incremental", true);
  return Value::map({{"directory", directory},
                     {"vesk", sim.veskBranch()},
                     {"behaviour", Value::map({{"root_dir_in_vesk", "clients"},
                                               {"write_changes_to_vesk", true},
                                               {"update_existing_clients", true},
                                               {"prefer_location_from_directory", true},
                                               {"delete_empty_groups", true},
                                               {"send_only_changes", true}})},
                     {"mapping", Value::map({{"client", Value::map({{"id", "cn"}, {"description", "description"}})},
                                             {"groupName", Value::newMap()}})}});
}

std::unique_ptr<ldap::DirectoryConnection> connect() {
  World& w = world();
  return ldap::directoryConnection(w.slapd->url, w.slapd->rootDn, w.slapd->rootPassword,
                                   settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
}

const ldap::DirectorySearch& computerSearch() {
  static const ldap::DirectorySearch search{
      .searchBase = world().slapd->base, .filter = "(objectClass=computer)", .pageSize = 500};
  return search;
}

/// A run of the program's incremental mode; `fullReadEvery` 1 ms forces a full read.
void incrementalRun(report::RunReport& report, std::chrono::milliseconds fullReadEvery) {
  World& w = world();
  const Value tree = settingsTree(w.incremental, true);
  const settings::Settings s = settings::readSettings(tree);
  auto connection = connect();
  const IncrementalRun run{.stateFile = w.stateFile,
                           .fullReadEvery = fullReadEvery,
                           .fingerprint = incremental::fingerprint(tree),
                           .address = w.slapd->url};
  runIncrementalSynchronisation(s, run, computerSearch(), "clients", true, *connection,
                                s.mapping.computerAttributes.get(), &report);
}

/// The same directory read whole by a run without the setting, into the reference server.
void referenceRun() {
  World& w = world();
  const Value tree = settingsTree(w.reference, false);
  const settings::Settings s = settings::readSettings(tree);
  auto connection = connect();
  const ldap::DirectorySearch& search = computerSearch();
  runSynchronisation(s, search, "clients", true, *connection,
                     ldap::readElements(*connection, search.searchBase, search.filter,
                                        s.mapping.computerAttributes.get(), "dn", search.pageSize));
}

/// The server's records, sorted, so that two servers compare whatever their order.
std::string sortedState(const test::SimulatorFixture& sim) {
  const Value state = sim.state();
  std::vector<std::string> lines;
  for (const auto& [part, records] : state.asMap())
    for (const Value& record : records.asList()) {
      // When a host was made or seen is the server's own business.
      Value kept = Value::newMap();
      if (record.isMap())
        for (const auto& [key, value] : record.asMap())
          if (key != "created" && key != "lastSeen") kept.mutableMap().set(key, value);
      lines.push_back(part + " " + kept.quotedText());
    }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

/// One step: `change` the directory, then the measured incremental run and the reference run.
template <typename Change>
void step(benchmark::State& state, Change&& change, std::chrono::milliseconds fullReadEvery) {
  World& w = world();
  double entries = 0, operations = 0, requests = 0;
  std::string read;
  for (auto _ : state) {
    state.PauseTiming();
    change();
    w.incremental.clearRequests();
    resetPeakRss();
    report::RunReport report("synchronisation");
    const std::uint64_t before = searchRequestsSent();
    state.ResumeTiming();
    incrementalRun(report, fullReadEvery);
    state.PauseTiming();
    operations = static_cast<double>(searchRequestsSent() - before);
    state.counters["peak_rss_MB"] = peakRssKb() / 1024.0;
    entries = static_cast<double>(report.directory().entries);
    requests = static_cast<double>(w.incremental.requests().asList().size());
    read = report.read() ? report.read()->kind : "";
    referenceRun();
    state.ResumeTiming();
  }
  state.counters["directory_operations"] = operations;
  state.counters["entries_read"] = entries;
  state.counters["entries_read_percent"] = entries * 100.0 / kComputers;
  state.counters["server_requests"] = requests;
  state.counters["delta_read"] = read == "delta" ? 1 : 0;
  state.counters["same_end_state"] = sortedState(w.incremental) == sortedState(w.reference) ? 1 : 0;
}

const auto kHours = std::chrono::milliseconds(std::chrono::hours(24));

void BM_FirstFullRun(benchmark::State& state) {
  step(state, [] {}, kHours);
}

void BM_UnchangedDelta(benchmark::State& state) {
  step(state, [] {}, kHours);
}

// Every hundredth computer: a third moved to the next unit, a third renamed,
// a third with a new description.
void BM_OnePercentChangedDelta(benchmark::State& state) {
  step(state, [] {
    std::string ldif;
    int n = 0;
    for (int u = 0; u < kUnits; ++u)
      for (int c = 0; c < kPerUnit; ++c) {
        if ((u * kPerUnit + c) % 100 != 7) continue;
        const std::string dn = "cn=" + computerName(u, c) + "," + unitDn(u);
        switch (n++ % 3) {
          case 0:
            ldif += "dn: " + dn + "\nchangetype: modrdn\nnewrdn: cn=" + computerName(u, c) +
                    "\ndeleteoldrdn: 1\nnewsuperior: " + unitDn((u + 1) % kUnits) + "\n\n";
            break;
          case 1:
            ldif += "dn: " + dn + "\nchangetype: modrdn\nnewrdn: cn=" + computerName(u, c) + "-new\ndeleteoldrdn: 1\n\n";
            break;
          default:
            ldif += "dn: " + dn + "\nchangetype: modify\nreplace: description\ndescription: changed\n\n";
        }
      }
    world().slapd->modify(ldif);
  }, kHours);
}

// Every hundredth computer, other ones than those changed above, deleted; a full read.
void BM_FullRunWithDeletions(benchmark::State& state) {
  step(state, [] {
    std::string ldif;
    for (int u = 0; u < kUnits; ++u)
      for (int c = 0; c < kPerUnit; ++c)
        if ((u * kPerUnit + c) % 100 == 42)
          ldif += "dn: cn=" + computerName(u, c) + "," + unitDn(u) + "\nchangetype: delete\n\n";
    world().slapd->modify(ldif);
  }, std::chrono::milliseconds(1));
}

BENCHMARK(BM_FirstFullRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_UnchangedDelta)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_OnePercentChangedDelta)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FullRunWithDeletions)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
