// Proxies and CA bundles from the environment are named when honoured; a
// plain-HTTP proxy for a plain-HTTP server from the environment ends the run
// before the password reaches it; the setting `proxy` decides when given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "common/files.h"
#include "common/json.h"
#include "common/text.h"
#include "faults/fault_run.h"
#include "support/loopback_server.h"

namespace vdc::test {
namespace {

// Starts the program against a simulated vesk server with proxy and CA variables set in the test
// process, and checks which of them it obeys and what it says about them. Connection options and
// variables have to be in place before a run starts, since a started process gets the environment
// of that moment. Between them the tests look from three sides: exit status and messages, the
// request heads that the recording proxy kept, and the requests that reached the simulator. The
// names listed here are the ones cleared before a test and put back after it.
const std::vector<std::string> kVariables{"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                          "no_proxy",   "NO_PROXY",    "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"};

/// Sets environment variables for the runs of one test and puts the old
/// values back; the variables it knows are unset meanwhile.
class Environment {
 public:
  // The value is copied into `saved_` before the variable is unset, because the pointer from
  // getenv may not outlive the change. A variable set to an empty text is saved too, as getenv
  // gives null only for one that is not set.
  Environment() {
    for (const std::string& name : kVariables) {
      if (const char* value = std::getenv(name.c_str())) saved_.emplace_back(name, value);
      ::unsetenv(name.c_str());
    }
  }
  // Unsetting everything first matters for a variable that a test set and that was absent before:
  // it has no entry in `saved_`, so the second loop alone would leave it for later tests.
  ~Environment() {
    for (const std::string& name : kVariables) ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // For names in `kVariables` only; the destructor does not know others, and their values would
  // stay for the tests that follow.
  void set(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

/// A proxy on loopback that keeps the head of each request and refuses it.
struct RecordingProxy {
  std::mutex mutex;
  std::vector<std::string> heads;
  // Declared after `mutex` and `heads`, so it is destroyed before them, while what its handler
  // uses still exists.
  LoopbackServer server{[this](LoopbackServer::Connection& c) {
    const std::string head = c.readUntil("\r\n\r\n");
    {
      // The head is stored before the answer is written, so once a run has seen the refusal its
      // head is in the list already.
      std::lock_guard lock(mutex);
      heads.push_back(head);
    }
    // An answer other than 2xx to a CONNECT means that no tunnel opens, so this one reply refuses
    // plain requests and tunnels alike; the zero length spares the client waiting for a body.
    c.write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }};
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server.port()); }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex);
    return heads;
  }
};

struct ProxyRunTest : ::testing::Test {
  Environment environment;
  RecordingProxy proxy;

  /// Writes the run's configuration with these connection options for the server.
  static void configure(FaultRun& run, const SimulatorFixture& sim, const std::string& options) {
    // Each call starts from the standard text, so a second call replaces the options of the first.
    // The replacement needs exactly this `connection_options` text in the written configuration.
    run.configure({sharedDirectory().url, sim.baseUrl(), sim.username(), sim.password()});
    const std::string text =
        text::replaceAll(run.writtenConfig(), "connection_options: {verify_certificate: true}", "connection_options: {" + options + "}");
    std::ofstream(run.configFile(), std::ios::trunc) << text;
  }
  static std::string startLine(const ProcessResult& result) {
    const auto from = result.err.find("Starting the ");
    // Without a line end after the start, npos minus `from` is still at least what is left, and
    // substr stops at the end of the text. With the start at 10 and the line end at 50, 40
    // characters are taken.
    return from == std::string::npos ? "" : result.err.substr(from, result.err.find('\n', from) - from);
  }
};

TEST_F(ProxyRunTest, APlainProxyFromTheEnvironmentForAPlainServerEndsTheRunBeforeAnyRequest) {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};
  configure(run, sim, "verify_certificate: true");
  environment.set("http_proxy", proxy.url());
  const ProcessResult result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_NE(result.err.find("The environment variable http_proxy sends the requests to the plain HTTP vesk server "
                            "address '" + sim.rpcUrl() + "' through the proxy '" + proxy.url() +
                            "': the password would reach the proxy in clear."),
            std::string::npos)
      << result.err;
  EXPECT_NE(run.log().find("Run failed: "), std::string::npos) << run.log();
  EXPECT_EQ(proxy.server.connections(), 0);
  EXPECT_TRUE(sim.requests().asList().empty());
}

TEST_F(ProxyRunTest, TheSettingDecidesWhateverTheEnvironmentSays) {
  SimulatorFixture sim{{.https = false, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};
  environment.set("http_proxy", "http://127.0.0.1:1");

  // Named: the operator's choice; the requests go there and nowhere else.
  configure(run, sim, "verify_certificate: true, proxy: '" + proxy.url() + "'");
  ProcessResult result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 1) << result.err;  // the proxy refuses
  const std::vector<std::string> heads = proxy.received();
  ASSERT_FALSE(heads.empty());
  // A client sends a plain HTTP proxy the full URL in the request line, where a server would get
  // the path alone.
  EXPECT_TRUE(heads[0].starts_with("GET " + sim.rpcUrl() + "?")) << heads[0];
  EXPECT_NE(startLine(result).find("vesk server '" + sim.rpcUrl() + "', proxy '" + proxy.url() +
                                   "' (from vesk -> connection_options -> proxy), root group"),
            std::string::npos)
      << startLine(result);
  EXPECT_EQ(result.err.find("from the environment variable"), std::string::npos) << result.err;

  // Empty: no proxy at all.
  configure(run, sim, "verify_certificate: true, proxy: ''");
  result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(startLine(result).find("proxy"), std::string::npos) << startLine(result);
  EXPECT_EQ(proxy.received().size(), heads.size());
}

TEST_F(ProxyRunTest, AProxyFromTheEnvironmentIsNamedInTheWarningTheStartLineAndTheReport) {
  SimulatorFixture sim{{.https = true, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};
  configure(run, sim, "verify_certificate: '" + sim.certificateFile() + "'");
  environment.set("https_proxy", proxy.url());
  const std::string report = files::folderOf(run.configFile()) + "/report.json";
  const ProcessResult result = run.run({"--check-vesk", "--report-file", report});
  EXPECT_EQ(result.status, 1) << result.err;  // the proxy refuses the tunnel
  EXPECT_NE(result.err.find("The requests to the vesk server go through the proxy '" + proxy.url() +
                            "' from the environment variable https_proxy; name it in vesk -> connection_options -> "
                            "proxy"),
            std::string::npos)
      << result.err;
  EXPECT_NE(startLine(result).find(", proxy '" + proxy.url() + "' (from https_proxy), "), std::string::npos)
      << startLine(result);
  EXPECT_EQ(parseJson(readFile(report))["server"]["proxy"], Value(proxy.url())) << readFile(report);
  // Through a tunnel: the proxy sees where to, never the credentials.
  const std::vector<std::string> heads = proxy.received();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_TRUE(heads[0].starts_with("CONNECT 127.0.0.1:" + std::to_string(sim.port()) + " HTTP/1.1\r\n")) << heads[0];
  EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << heads[0];

  // A host that no_proxy names goes straight, without a word.
  environment.set("no_proxy", "localhost,127.0.0.1");
  // https_proxy is still set here, so the success and the unchanged count of heads come from
  // no_proxy alone.
  const ProcessResult straight = run.run({"--check-vesk", "--report-file", report});
  EXPECT_EQ(straight.status, 0) << straight.err;
  EXPECT_EQ(straight.err.find("proxy"), std::string::npos) << straight.err;
  EXPECT_FALSE(parseJson(readFile(report))["server"].asMap().contains("proxy")) << readFile(report);
  EXPECT_EQ(proxy.received().size(), 1u);
}

TEST_F(ProxyRunTest, ACaBundleFromTheEnvironmentIsNamedAndIgnoredWhenTheSettingNamesAFile) {
  SimulatorFixture sim{{.https = true, .initialState = kRootOnly}};
  FaultRun run{sharedDirectory(), sim};
  configure(run, sim, "verify_certificate: true");
  // The system's store does not vouch for the simulator's certificate, so status 0 shows that this
  // bundle was used.
  environment.set("REQUESTS_CA_BUNDLE", sim.certificateFile());
  ProcessResult result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("The vesk server's certificate is checked against the authorities in '" +
                            sim.certificateFile() + "' from the environment variable REQUESTS_CA_BUNDLE instead of "
                            "the system's"),
            std::string::npos)
      << result.err;

  configure(run, sim, "verify_certificate: '" + sim.certificateFile() + "'");
  // A bundle that cannot be opened: had the run relied on it, it could not succeed.
  environment.set("REQUESTS_CA_BUNDLE", "/nonexistent/ca.pem");
  result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err.find("REQUESTS_CA_BUNDLE"), std::string::npos) << result.err;

  // Many machines name the system's own bundle there: nothing changes, nothing is said.
  configure(run, sim, "verify_certificate: true");
  environment.set("REQUESTS_CA_BUNDLE", "/etc/ssl/certs/ca-certificates.crt");
  result = run.run({"--check-vesk"});
  EXPECT_EQ(result.status, 1) << result.err;  // the test's own CA is not the system's
  EXPECT_EQ(result.err.find("REQUESTS_CA_BUNDLE"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace vdc::test
