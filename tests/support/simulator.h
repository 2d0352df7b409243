// Starts the vesk server simulator (tools/vesk-server-sim) for a test and
// talks to its control interface.
//
//   vdc::test::SimulatorFixture sim;                      // HTTP, empty state
//   vdc::test::SimulatorFixture tls({.https = true, .initialState = R"({"groups": [{"id": "root"}]})"});
//   auto session = vdc::vesk::getSession(vdc::settings::VeskConnection::fromBranch(sim.veskBranch()));
//   ... sim.requests(), sim.state(), sim.addFault(...)
//
// The simulator listens on 127.0.0.1 on a free port; it is stopped by its pid
// when the fixture is destroyed (and dies with the test process). Its control
// interface is plain HTTP without authentication (on the RPC port, or on a
// second port when the RPC is served over HTTPS):
//   GET /_sim/requests, DELETE /_sim/requests, GET /_sim/state, POST /_sim/state,
//   POST /_sim/reset, POST /_sim/fault, DELETE /_sim/faults.
// Each recorded request is a map with "http_method", "path", "query" (the raw
// query string), "text" (the decoded query), "request" (the parsed JSON, or
// None), "user_agent", "authorized" and "remote_port" (one port for every
// request of a kept-alive connection).
// The state document: {"hosts": [...], "groups": [...], "objectToGroups": [...],
// "configStates": [...]}, each member optional; hosts default to type
// "VeskClient", groups to "HostGroup" (parentGroupId null), assignments to
// groupType "HostGroup" and type "ObjectToGroup".
// A fault is a map (see addFault); tools/vesk-server-sim/main.cpp has the details.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/value.h"

namespace vdc::test {

class SimulatorFixture {
 public:
  struct Options {
    bool https = false;
    /// With https: present a certificate issued by a private CA (see
    /// certificateFile()) instead of a self-signed one.
    bool privateCa = false;
    /// The state the simulator starts with (and returns to on reset()), as JSON text.
    std::string initialState = "{}";
    std::string username = "vesk-admin";
    std::string password = "Pa$$w0rd: #1&x";
  };

  SimulatorFixture();
  explicit SimulatorFixture(Options options);
  ~SimulatorFixture();
  SimulatorFixture(const SimulatorFixture&) = delete;
  SimulatorFixture& operator=(const SimulatorFixture&) = delete;

  /// "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  const std::string& baseUrl() const { return baseUrl_; }
  /// baseUrl() + "/rpc".
  std::string rpcUrl() const { return baseUrl_ + "/rpc"; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& username() const { return options_.username; }
  const std::string& password() const { return options_.password; }
  /// The CA file that vouches for an HTTPS simulator's certificate: the
  /// self-signed certificate itself, or the private CA. Empty for HTTP.
  const std::string& certificateFile() const { return certificateFile_; }

  /// A vesk settings branch for this simulator: address (the base URL),
  /// username, password, connection_options {verify_certificate}.
  Value veskBranch(bool verifyCertificate = true) const;

  /// Every RPC request received so far (see above), oldest first.
  Value requests() const;
  /// The parsed request objects of requests(), oldest first.
  Value requestObjects() const;
  void clearRequests();
  /// The current state document.
  Value state() const;
  void setState(const Value& state);
  void setState(const std::string& jsonText);
  /// Back to the initial state; requests and faults forgotten.
  void reset();
  /// Adds a fault, a map with "kind" ("error_text", "error_object", "raw",
  /// "drop", "hangup", "hangup_after_call", "delay"), "method" (default "*"), and as the kind needs
  /// "message", "class", "body", "status", "content_type", "delay_ms";
  /// optional "skip" and "count".
  void addFault(const Value& fault);
  void clearFaults();

 private:
  std::string control(const std::string& method, const std::string& path, const std::string& body = "") const;

  Options options_;
  pid_t pid_ = -1;
  int port_ = 0;
  int controlPort_ = 0;
  std::string baseUrl_;
  std::string certificateFile_;
  std::string scratchDir_;
};

}  // namespace vdc::test
