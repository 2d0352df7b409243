// Sends 20,000 small actions through the executor to the server simulator and
// the same requests through a bare libcurl loop over one kept-alive
// connection, so the executor's own cost per action is visible.
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/generator.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"
#include "support/simulator.h"

namespace {

constexpr int kActions = 20000;

// A removal of an assignment that does not exist: small, and it leaves the
// simulator's state (and so its cost per call) unchanged.
vdc::vesk::Action smallAction(int i) {
  return vdc::vesk::assignmentDeletion(
      vdc::vesk::Assignment::fromServer(vdc::Value::map({{"groupId", "room1"},
                                                         {"objectId", "pc" + std::to_string(i) + ".school.example"},
                                                         {"groupType", "HostGroup"},
                                                         {"type", "ObjectToGroup"}})));
}

vdc::Generator<vdc::vesk::Action> actions() {
  for (int i = 0; i < kActions; ++i) co_yield smallAction(i);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* body) {
  static_cast<std::string*>(body)->assign("");  // keep nothing, like a client that only checks the status
  return size * count;
}

// Answers at once, so that only the executor's own work (numbering, wire
// form, percent-encoding, reading the answer) is timed.
struct InProcessSession : vdc::vesk::Session {
  std::size_t bytes = 0;
  std::string get(const std::string& jsonText) override {
    bytes += vdc::vesk::percentEncode(jsonText).size();
    return R"({"result": null, "error": null})";
  }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  vdc::test::SimulatorFixture sim;
  const vdc::Value branch = sim.veskBranch();

  // The bare loop: the wire forms are made beforehand, so only HTTP is timed.
  std::vector<std::string> urls;
  for (int i = 0; i < kActions; ++i) {
    vdc::vesk::Action action = smallAction(i);
    action.setId(i + 1);
    urls.push_back(sim.rpcUrl() + "?" + vdc::vesk::percentEncode(vdc::vesk::toWireJson(action)));
  }
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_USERNAME, sim.username().c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, sim.password().c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  auto start = std::chrono::steady_clock::now();
  for (const std::string& url : urls) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(curl) != CURLE_OK) {
      std::fprintf(stderr, "bare libcurl request failed\n");
      return 1;
    }
  }
  const double bare = seconds(std::chrono::steady_clock::now() - start);
  curl_easy_cleanup(curl);
  sim.clearRequests();

  auto session = vdc::vesk::getSession(vdc::settings::VeskConnection::fromBranch(branch));
  start = std::chrono::steady_clock::now();
  vdc::vesk::updateVesk(*session, actions(), true, true);
  const double executor = seconds(std::chrono::steady_clock::now() - start);
  const std::size_t received = sim.requests().asList().size();
  if (received != static_cast<std::size_t>(kActions)) {
    std::fprintf(stderr, "the simulator received %zu requests, expected %d\n", received, kActions);
    return 1;
  }

  InProcessSession inProcess;
  start = std::chrono::steady_clock::now();
  vdc::vesk::updateVesk(inProcess, actions(), true, true);
  const double alone = seconds(std::chrono::steady_clock::now() - start);

  std::printf("%d small actions to vesk-server-sim over one kept-alive HTTP connection\n", kActions);
  std::printf("  bare libcurl loop: %8.0f requests/s  (%.1f us each)\n", kActions / bare, bare / kActions * 1e6);
  std::printf("  executor:          %8.0f actions/s   (%.1f us each)\n", kActions / executor,
              executor / kActions * 1e6);
  std::printf("  executor overhead: %.1f us per action (difference of the two)\n", (executor - bare) / kActions * 1e6);
  std::printf("  executor alone, answers in process: %.0f actions/s (%.1f us each)\n", kActions / alone,
              alone / kActions * 1e6);
  return 0;
}
