// A synchronisation of 10,000 computers in 200 organisational units into an
// empty simulated server, as a dry run and as a writing run, next to the floor
// of the same work: one ldapsearch of the entries, and the run's HTTP requests
// replayed by a minimal client over one kept-alive connection. Then the
// periodic case: a run over the unchanged directory with updates on, in the
// default mode and sending only changes, against a server that answers late.
//
// VDC_BENCH_COMPUTERS (default 10000, 50 per unit) sets the size;
// VDC_BENCH_DELAY_MS (default 2) the server's answer delay in the steady state.
// peak_rss_MB is the process's peak during the measured runs only.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "peak_rss.h"
#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace {

using namespace vdc;

constexpr int kPerUnit = 50;

long setting(const char* name, long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atol(text) : fallback;
}

const int kUnits = static_cast<int>(setting("VDC_BENCH_COMPUTERS", 10000) / kPerUnit);
const long kDelayMs = setting("VDC_BENCH_DELAY_MS", 2);

std::string directoryLdif() {
  std::string ldif;
  for (int u = 0; u < kUnits; ++u) {
    const std::string unit = "ou=unit" + std::to_string(u) + ",dc=example,dc=org";
    ldif += "dn: " + unit + "\nobjectClass: organizationalUnit\nou: unit" + std::to_string(u) + "\n\n";
    for (int c = 0; c < kPerUnit; ++c) {
      const std::string cn = "pc" + std::to_string(u) + "-" + std::to_string(c);
      ldif += "dn: cn=" + cn + "," + unit + "\nobjectClass: computer\ncn: " + cn +
              "\ndescription: Computer " + cn + "\nipHostNumber: 10." + std::to_string(u % 250) + "." +
              std::to_string(c) + ".1\n\n";
    }
  }
  return ldif;
}

struct World {
  std::unique_ptr<test::SlapdFixture> slapd = test::SlapdFixture::start(directoryLdif(), {.tls = false});
  test::SimulatorFixture sim{{.initialState = R"({"groups": [{"id": "clients"}]})"}};
};

World& world() {
  static World w;
  return w;
}

using bench::peakRssKb;
using bench::resetPeakRss;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Mode {
  bool dryRun = false;
  bool updateExisting = false;
  bool sendOnlyChanges = false;
  /// update_existing_clients, prefer_location_from_directory and delete_empty_groups.
  bool siteSettings = false;
  /// mapping.depot with an empty list under "depot.example.org".
  bool depotWithEmptyList = false;
};

void synchronise(Mode mode) {
  World& w = world();
  Value behaviour = Value::map({{"root_dir_in_vesk", "clients"}, {"write_changes_to_vesk", true}});
  // Left out unless asked for, so that the default mode is measured as operators run it.
  if (mode.updateExisting) behaviour.mutableMap().set("update_existing_clients", true);
  if (mode.sendOnlyChanges) behaviour.mutableMap().set("send_only_changes", true);
  if (mode.siteSettings) {
    for (const char* key : {"update_existing_clients", "prefer_location_from_directory", "delete_empty_groups"})
      behaviour.mutableMap().set(key, true);
  }
  Value mapping = Value::map({{"client", Value::map({{"id", "cn"},
                                                     {"description", "description"},
                                                     {"ipAddress", "ipHostNumber"}})},
                              {"groupName", Value::newMap()}});
  if (mode.depotWithEmptyList)
    mapping.mutableMap().set("depot", Value::map({{"type", "network"}, {"depot.example.org", Value::newList()}}));
  const Value settings = Value::map(
      {{"dry_run", mode.dryRun},
       {"directory", Value::map({{"search_base", w.slapd->base}})},
       {"vesk", w.sim.veskBranch()},
       {"behaviour", behaviour},
       {"mapping", mapping}});
  auto connection = ldap::directoryConnection(w.slapd->url, w.slapd->rootDn, w.slapd->rootPassword,
                                              vdc::settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
  const ldap::DirectorySearch search{.searchBase = w.slapd->base, .filter = "(objectClass=computer)", .pageSize = 500};
  runSynchronisation(vdc::settings::readSettings(settings), search, "clients", true, *connection,
                     ldap::readElements(*connection, search.searchBase, search.filter, vdc::settings::ComputerAttributes::fromMapping(settings["mapping"]), "dn",
                                        search.pageSize));
}

// The dry-run report goes to /dev/null while the run is measured.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

std::size_t requestCount() { return world().sim.requests().asList().size(); }

// The run's own figures: requests, requests per computer, the connector's
// CPU per request (the simulator and slapd run in other processes) and peak RSS.
// Requests and CPU per run and per request.
void reportCpu(benchmark::State& state, double cpu, double requests) {
  const double runs = static_cast<double>(state.iterations());
  state.counters["requests"] = requests;
  state.counters["cpu_s"] = cpu / runs;
  state.counters["cpu_us_per_request"] = requests > 0 ? cpu / runs / requests * 1e6 : 0;
}

void report(benchmark::State& state, double cpu) {
  // Before the recorded requests are fetched, which takes memory of its own.
  state.counters["peak_rss_MB"] = peakRssKb() / 1024.0;
  const auto requests = static_cast<double>(requestCount());
  reportCpu(state, cpu, requests);
  state.counters["requests_per_computer"] = requests / (kUnits * kPerUnit);
}

// A run into an empty server.
void firstRun(benchmark::State& state, Mode mode) {
  World& w = world();
  double cpu = 0;
  resetPeakRss();
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    state.ResumeTiming();
    QuietStdout quiet;
    const double start = cpuSeconds();
    synchronise(mode);
    cpu += cpuSeconds() - start;
  }
  report(state, cpu);
}

void BM_DryRun(benchmark::State& state) { firstRun(state, {.dryRun = true}); }
void BM_WritingRun(benchmark::State& state) { firstRun(state, {}); }
void BM_WritingRunSendOnlyChanges(benchmark::State& state) { firstRun(state, {.sendOnlyChanges = true}); }

// The server's state after a steady-state run of each mode, to compare them.
std::vector<std::string>& steadyStates() {
  static std::vector<std::string> states;
  return states;
}

// A run over the unchanged directory with updates on, after a first writing
// run, against a server that answers each call kDelayMs late.
void steadyState(benchmark::State& state, bool sendOnlyChanges) {
  World& w = world();
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    // The same end state as a default run, in a fraction of the requests.
    synchronise({.updateExisting = true, .sendOnlyChanges = true});
    w.sim.addFault(Value::map({{"kind", "delay"}, {"delay_ms", kDelayMs}}));
    w.sim.clearRequests();
    resetPeakRss();
    state.ResumeTiming();
    const double start = cpuSeconds();
    synchronise({.updateExisting = true, .sendOnlyChanges = sendOnlyChanges});
    cpu += cpuSeconds() - start;
  }
  report(state, cpu);
  w.sim.clearFaults();
  steadyStates().push_back(w.sim.state().quotedText());
  if (steadyStates().size() == 2)
    state.counters["same_end_state"] = steadyStates()[0] == steadyStates()[1] ? 1 : 0;
}

void BM_SteadyStateDefault(benchmark::State& state) { steadyState(state, false); }
void BM_SteadyStateSendOnlyChanges(benchmark::State& state) { steadyState(state, true); }

// ---- all the settings sites turn on, sending only changes -----------------------

const Mode kSiteMode{.sendOnlyChanges = true, .siteSettings = true};

// A first run into an empty server, against the late server.
void BM_SiteFirstRun(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    w.sim.addFault(Value::map({{"kind", "delay"}, {"delay_ms", kDelayMs}}));
    state.ResumeTiming();
    synchronise(kSiteMode);
  }
  w.sim.clearFaults();
  state.counters["requests"] = static_cast<double>(requestCount());
  state.counters["requests_per_computer"] = static_cast<double>(requestCount()) / (kUnits * kPerUnit);
}

// The server after a first run, with `moved` of every 100 clients assigned to
// the next unit's group instead of their own, as after a move of their OU.
void prepareSiteRun(int movedPerHundred) {
  World& w = world();
  w.sim.reset();
  synchronise(kSiteMode);
  if (movedPerHundred == 0) return;
  Value state = w.sim.state();
  int n = 0;
  for (Value& record : state.mutableMap().find("objectToGroups")->mutableList()) {
    if (n++ % 100 >= movedPerHundred) continue;
    const std::string group = record["groupId"].asString();  // "unit<u>"
    const int unit = std::atoi(group.c_str() + 4);
    record.mutableMap().set("groupId", "unit" + std::to_string((unit + 1) % kUnits));
  }
  w.sim.setState(state);
}

// A run against the late server after prepareSiteRun; reports its requests
// and whether the server was left as it was.
void siteRun(benchmark::State& state, int movedPerHundred) {
  World& w = world();
  std::string before;
  for (auto _ : state) {
    state.PauseTiming();
    prepareSiteRun(movedPerHundred);
    before = w.sim.state().quotedText();
    w.sim.addFault(Value::map({{"kind", "delay"}, {"delay_ms", kDelayMs}}));
    w.sim.clearRequests();
    state.ResumeTiming();
    synchronise(kSiteMode);
  }
  w.sim.clearFaults();
  const double moved = kUnits * kPerUnit * movedPerHundred / 100.0;
  state.counters["requests"] = static_cast<double>(requestCount());
  state.counters["moved"] = moved;
  state.counters["server_unchanged"] = w.sim.state().quotedText() == before ? 1 : 0;
  state.counters["within_target"] = static_cast<double>(requestCount()) <= 10 + 3 * moved ? 1 : 0;
}

void BM_SiteUnchanged(benchmark::State& state) { siteRun(state, 0); }
void BM_SiteOnePercentMoved(benchmark::State& state) { siteRun(state, 1); }

// The server's state, records in sorted order, after a run in each mode.
std::string sortedEndState(Mode mode, const std::string& initial) {
  World& w = world();
  w.sim.setState(initial);
  w.sim.clearRequests();
  synchronise(mode);
  const Value state = w.sim.state();
  std::string out;
  for (const auto& [part, records] : state.asMap()) {
    std::vector<std::string> texts;
    for (const Value& record : records.asList()) texts.push_back(record.quotedText());
    std::sort(texts.begin(), texts.end());
    for (const std::string& text : texts) out += part + " " + text + "\n";
  }
  return out;
}

// Both modes from the same server; same_end_state is 1 when they agree.
void bothModes(benchmark::State& state, const std::string& initial, Mode byDefault, Mode onlyChanges) {
  std::string a, b;
  for (auto _ : state) {
    a = sortedEndState(byDefault, initial);
    b = sortedEndState(onlyChanges, initial);
  }
  state.counters["requests_only_changes"] = static_cast<double>(requestCount());
  state.counters["same_end_state"] = a == b ? 1 : 0;
}

// The first computer's id names a depot server, a host that is no client.
void BM_ComputerNamedLikeADepot(benchmark::State& state) {
  const std::string initial =
      R"({"groups": [{"id": "clients"}], "hosts": [{"id": "pc0-0.example.org", "type": "VeskDepotserver",
          "description": "Depot", "ipAddress": null, "oneTimePassword": null, "networkAddress": "10.0.0.0/8"}]})";
  bothModes(state, initial, {.siteSettings = true}, kSiteMode);
}

// A depot listed in mapping.depot with an empty list: its own network decides.
void BM_DepotWithAnEmptyList(benchmark::State& state) {
  const std::string initial =
      R"({"groups": [{"id": "clients"}], "hosts": [{"id": "depot.example.org", "type": "VeskDepotserver",
          "networkAddress": "10.0.0.0/8"}]})";
  const Mode onlyChanges{.sendOnlyChanges = true, .siteSettings = true, .depotWithEmptyList = true};
  bothModes(state, initial, {.siteSettings = true, .depotWithEmptyList = true}, onlyChanges);
  Value states = world().sim.state()["configStates"];
  state.counters["depot_assignments"] = static_cast<double>(states.asList().size());
  // The next run over the unchanged directory: its depots are read, none is set again.
  world().sim.clearRequests();
  synchronise(onlyChanges);
  const Value requests = world().sim.requests();
  long depotsSent = 0;
  for (const Value& request : requests.asList())
    depotsSent += request["text"].asString().find("configState_create") != std::string::npos;
  state.counters["unchanged_run_requests"] = static_cast<double>(requests.asList().size());
  state.counters["unchanged_run_depots_sent"] = static_cast<double>(depotsSent);
}

void BM_FloorLdapsearch(benchmark::State& state) {
  World& w = world();
  const std::string command = "ldapsearch -LLL -x -E pr=500/noprompt -H " + w.slapd->url + " -D " +
                              w.slapd->rootDn + " -w " + w.slapd->rootPassword + " -b " + w.slapd->base +
                              " '(objectClass=computer)' cn objectCategory objectClass description ipHostNumber"
                              " > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("ldapsearch failed");
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// The query strings of one writing run, replayed against a fresh server.
void BM_FloorHttpReplay(benchmark::State& state) {
  World& w = world();
  w.sim.reset();
  synchronise({});
  std::vector<std::string> queries;
  const Value recorded = w.sim.requests();
  for (const Value& r : recorded.asList()) queries.push_back(r["query"].asString());

  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_USERNAME, w.sim.username().c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, w.sim.password().c_str());
  const std::string endpoint = w.sim.rpcUrl() + "?";
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    state.ResumeTiming();
    const double start = cpuSeconds();
    for (const std::string& q : queries) {
      const std::string url = endpoint + q;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
    }
    cpu += cpuSeconds() - start;
  }
  curl_easy_cleanup(curl);
  reportCpu(state, cpu, static_cast<double>(queries.size()));
}

BENCHMARK(BM_DryRun)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WritingRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_WritingRunSendOnlyChanges)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FloorLdapsearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FloorHttpReplay)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SteadyStateDefault)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SteadyStateSendOnlyChanges)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SiteFirstRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SiteUnchanged)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SiteOnePercentMoved)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ComputerNamedLikeADepot)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DepotWithAnEmptyList)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
