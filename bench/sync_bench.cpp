// A synchronisation of 10,000 computers in 200 organisational units into an
// empty simulated server, as a dry run and as a writing run, next to the floor
// of the same work: one ldapsearch of the entries, and the run's HTTP requests
// replayed by a minimal client over one kept-alive connection.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/ldap/search.h"
#include "support/paths.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace {

using namespace vdc;

constexpr int kUnits = 200;
constexpr int kPerUnit = 50;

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

long peakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

Generator<Value> elements(ldap::DirectoryConnection& connection, Value mapping, std::string base) {
  for (Value& element : ldap::readElements(connection, base, "(objectClass=computer)", mapping, "dn", 500))
    co_yield std::move(element);
}

void synchronise(bool dryRun) {
  World& w = world();
  const Value settings = Value::map(
      {{"dry_run", dryRun},
       {"directory", Value::map({{"search_base", w.slapd->base}})},
       {"vesk", w.sim.veskBranch()},
       {"behaviour", Value::map({{"root_dir_in_vesk", "clients"}, {"write_changes_to_vesk", true}})},
       {"mapping", Value::map({{"client", Value::map({{"id", "cn"},
                                                      {"description", "description"},
                                                      {"ipAddress", "ipHostNumber"}})},
                               {"groupName", Value::newMap()}})}});
  auto connection = ldap::directoryConnection(w.slapd->url, w.slapd->rootDn, w.slapd->rootPassword,
                                              Value::map({{"start_tls", false}}));
  runSynchronisation(settings, {.searchBase = w.slapd->base, .pageSize = 500}, "clients", true, *connection,
                     elements(*connection, settings["mapping"], w.slapd->base));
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

void BM_DryRun(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    state.ResumeTiming();
    QuietStdout quiet;
    synchronise(true);
  }
  state.counters["requests"] = static_cast<double>(w.sim.requests().asList().size());
  state.counters["peak_rss_MB"] = peakRssKb() / 1024.0;
}

void BM_WritingRun(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    state.ResumeTiming();
    synchronise(false);
  }
  state.counters["requests"] = static_cast<double>(w.sim.requests().asList().size());
  state.counters["peak_rss_MB"] = peakRssKb() / 1024.0;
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
  synchronise(false);
  std::vector<std::string> queries;
  const Value recorded = w.sim.requests();
  for (const Value& r : recorded.asList()) queries.push_back(r["query"].asString());

  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_USERNAME, w.sim.username().c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, w.sim.password().c_str());
  const std::string endpoint = w.sim.rpcUrl() + "?";
  for (auto _ : state) {
    state.PauseTiming();
    w.sim.reset();
    state.ResumeTiming();
    for (const std::string& q : queries) {
      const std::string url = endpoint + q;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
    }
  }
  curl_easy_cleanup(curl);
  state.counters["requests"] = static_cast<double>(queries.size());
}

BENCHMARK(BM_DryRun)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_WritingRun)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FloorLdapsearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_FloorHttpReplay)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
