// The session and the server check against the simulator over real HTTP and HTTPS.
#include <gtest/gtest.h>

#include "common/version.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "common/failures.h"
#include "directoryconnector/cli/server_check.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/queries.h"
#include "directoryconnector/vesk/session.h"
#include "support/hand_built_call.h"
#include "support/interrupted_child.h"
#include "support/loopback_server.h"
#include "support/paths.h"
#include "vesk_test_support.h"

namespace vdc::vesk::test {
namespace {

// Points the session's CA bundle at a file for the lifetime of the object;
// the variables may already be set in the environment the tests run in.
class CaBundle {
 public:
  explicit CaBundle(const std::string& file) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      setenv(name, file.c_str(), 1);
    }
  }
  ~CaBundle() {
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[] = {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"};
  std::vector<std::optional<std::string>> saved_;
};

TEST(VeskEndpointAddress, AppendsRpcUnlessThere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://vesk.example:4447", "https://vesk.example:4447/rpc"},
      {"https://vesk.example:4447/", "https://vesk.example:4447/rpc"},
      {"https://vesk.example:4447/rpc", "https://vesk.example:4447/rpc"},
      {"  https://vesk.example:4447/rpc \t\n", "https://vesk.example:4447/rpc"},
      {" https://vesk.example:4447/api ", "https://vesk.example:4447/api/rpc"},
      {"https://vesk.example:4447/rpc/", "https://vesk.example:4447/rpc/rpc"},
  };
  for (const auto& [address, endpoint] : cases) EXPECT_EQ(getVeskEndpointAddress(address), endpoint) << address;
}

// The proxy that the requests go through, chosen as libcurl would from the
// environment unless the setting decides.
TEST(VeskProxy, TheSettingOrTheEnvironmentAsLibcurlReadsItChoosesTheProxy) {
  const std::vector<std::string> names{"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const std::string& name : names) {
    if (const char* value = std::getenv(name.c_str())) saved.emplace_back(name, value);
  }
  struct Case {
    std::string address;
    std::vector<std::pair<std::string, std::string>> environment;
    std::optional<std::string> setting;
    std::optional<std::string> chosen;  // "URL from SOURCE"
  };
  const std::vector<Case> cases{
      {"http://vesk.example.org", {}, std::nullopt, std::nullopt},
      {"http://vesk.example.org", {{"http_proxy", "http://p:3128"}}, std::nullopt, "http://p:3128 from http_proxy"},
      // A CGI request sets HTTP_PROXY: libcurl never reads it for http://.
      {"http://vesk.example.org", {{"HTTP_PROXY", "http://p:3128"}}, std::nullopt, std::nullopt},
      {"https://vesk.example.org", {{"http_proxy", "http://p:3128"}}, std::nullopt, std::nullopt},
      {"https://vesk.example.org", {{"HTTPS_PROXY", "http://p:3128"}}, std::nullopt, "http://p:3128 from HTTPS_PROXY"},
      {"https://vesk.example.org", {{"ALL_PROXY", "socks5://p"}}, std::nullopt, "socks5://p from ALL_PROXY"},
      {"https://u:pw@vesk.example.org", {{"https_proxy", "http://user:secret@p:3128"}}, std::nullopt,
       "http://p:3128 from https_proxy"},
      {"https://vesk.example.org", {{"https_proxy", "http://p"}, {"no_proxy", "*"}}, std::nullopt, std::nullopt},
      {"https://vesk.example.org", {{"https_proxy", "http://p"}, {"no_proxy", "a.org, .Example.ORG"}}, std::nullopt,
       std::nullopt},
      {"https://vesk.example.org", {{"https_proxy", "http://p"}, {"NO_PROXY", "vesk.example.org"}}, std::nullopt,
       std::nullopt},
      {"https://vesk.example.org", {{"https_proxy", "http://p"}, {"no_proxy", "ample.org,other.example.org"}},
       std::nullopt, "http://p from https_proxy"},
      {"https://[::1]:4447", {{"https_proxy", "http://p"}, {"no_proxy", "::1"}}, std::nullopt, std::nullopt},
      {"https://vesk.example.org", {{"https_proxy", "http://p"}}, "", std::nullopt},
      {"https://vesk.example.org", {{"no_proxy", "*"}}, "http://q:8080",
       "http://q:8080 from vesk -> connection_options -> proxy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address + (c.environment.empty() ? "" : " " + c.environment[0].first));
    for (const std::string& name : names) ::unsetenv(name.c_str());
    for (const auto& [name, value] : c.environment) ::setenv(name.c_str(), value.c_str(), 1);
    settings::VeskConnection connection;
    connection.address = c.address;
    connection.proxy = c.setting;
    const auto chosen = vesk::proxyFor(connection);
    EXPECT_EQ(chosen ? std::optional(chosen->printable() + " from " + chosen->source) : std::nullopt, c.chosen);
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST(VeskSessionSettings, BranchMustHoldExactlyTheFourKeys) {
  const Value good = Value::map({{"address", "http://127.0.0.1:1"},
                                 {"username", "u"},
                                 {"password", "hunter2"},
                                 {"connection_options", Value::map({})}});
  EXPECT_NO_THROW(getSession(vdc::settings::VeskConnection::fromBranch(good)));  // opening sends nothing

  Value extra = good.clone();
  extra.mutableMap().set("exit_on_error", true);
  EXPECT_EQ(failureOf<TypeFailure>([&] { getSession(vdc::settings::VeskConnection::fromBranch(extra)); }),
            "getSession() got an unexpected keyword argument 'exit_on_error'");
  for (const char* key : {"address", "username", "password", "connection_options"}) {
    Value missing = good.clone();
    missing.mutableMap().erase(key);
    const std::string message = failureOf<TypeFailure>([&] { getSession(vdc::settings::VeskConnection::fromBranch(missing)); });
    EXPECT_NE(message.find(key), std::string::npos) << message;
  }
  Value badOptions = good.clone();
  badOptions.mutableMap().set("connection_options", Value());
  EXPECT_THROW(getSession(vdc::settings::VeskConnection::fromBranch(badOptions)), TypeFailure);
  Value listPassword = good.clone();
  listPassword.mutableMap().set("password", Value::list({"hunter2"}));
  const std::string message = failureOf<TypeFailure>([&] { getSession(vdc::settings::VeskConnection::fromBranch(listPassword)); });
  EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
}

using HttpSession = SimulatorTest<false>;
using HttpsSession = SimulatorTest<true>;

TEST_F(HttpSession, ServerCheckReadsRootGroupThenVersion) {
  LogCapture log;
  checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch()), "root");
  EXPECT_EQ(log.at(logging::INFO), std::vector<std::string>{"Connected to vesk service v4.3.1.0"});
  EXPECT_TRUE(log.has(logging::DEBUG, "Verify certificate? True"));
  EXPECT_FALSE(log.mentions(sim().password()));
  const Value requests = sim().requests();
  ASSERT_EQ(requests.asList().size(), 2u);
  EXPECT_EQ(requests[0]["text"].asString(),
            R"({"method": "group_getObjects", "id": 1, "params": [null, {"id": "root"}]})");
  EXPECT_EQ(requests[1]["text"].asString(), R"({"method": "backend_info", "id": 1, "params": []})");
  for (const Value& r : requests.asList()) {
    EXPECT_EQ(r["user_agent"].asString(), std::string("vesk directory connector/") + VERSION);
    EXPECT_TRUE(r["authorized"].asBool());
    EXPECT_EQ(r["path"].asString(), "/rpc");
  }
}

TEST_F(HttpSession, ServerCheckFailsForAMissingRootGroup) {
  EXPECT_EQ(failureOf<ValueFailure>([&] { checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch()), "it's gone"); }),
            "Group with id \"it's gone\" not found in vesk.");
  // A group of the name with another type still counts: the query filters by id only.
  EXPECT_NO_THROW(checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch()), "products"));
}

TEST_F(HttpSession, ServerCheckFailsWithoutVersion) {
  sim().addFault(Value::map({{"method", "backend_info"}, {"kind", "raw"}, {"body", R"({"result": {}, "error": null})"}}));
  EXPECT_THROW(checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch()), "root"), KeyFailure);
}

TEST_F(HttpSession, EveryCallOfASessionUsesOneConnection) {
  auto s = session();
  for (int i = 0; i < 5; ++i) getIdsOfHostsInVesk(*s);
  std::set<std::int64_t> ports;
  const Value requests = sim().requests();
  for (const Value& r : requests.asList()) ports.insert(r["remote_port"].asInt());
  EXPECT_EQ(ports.size(), 1u);
}

TEST_F(HttpSession, AddressVariantsReachTheirEndpoint) {
  const std::string base = sim().baseUrl();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base, "/rpc"}, {base + "/", "/rpc"}, {"  " + base + "/rpc  ", "/rpc"}, {base + "/rpc/", "/rpc/rpc"}};
  for (const auto& [address, path] : cases) {
    sim().clearRequests();
    Value branch = sim().veskBranch();
    branch.mutableMap().set("address", address);
    getIdsOfHostsInVesk(*getSession(vdc::settings::VeskConnection::fromBranch(branch)));
    EXPECT_EQ(sim().requests()[0]["path"].asString(), path) << address;
  }
}

// Every way a call can go wrong ends in a failure that names the method and
// never shows the password.
TEST_F(HttpSession, BadAnswersFailNamingTheMethod) {
  struct Case {
    const char* name;
    Value fault;  // null: none
    bool wrongPassword;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"html error page",
       Value::map({{"kind", "raw"}, {"status", 502}, {"body", "<html><body>Bad Gateway</body></html>"}}), false,
       "is not JSON (HTTP status 502, body '<html><body>Bad Gateway</body></html>')"},
      {"empty body", Value::map({{"kind", "raw"}, {"body", ""}}), false, "is not JSON (HTTP status 200, empty body)"},
      {"json array", Value::map({{"kind", "raw"}, {"body", "[1, 2]"}}), false, "is not a JSON object: '[1, 2]'"},
      {"no error member", Value::map({{"kind", "raw"}, {"body", R"({"result": []})"}}), false,
       "has no 'error' member"},
      {"no result member", Value::map({{"kind", "raw"}, {"body", R"({"error": null})"}}), false,
       "has no 'result' member"},
      {"dropped connection", Value::map({{"kind", "drop"}}), false, "Request to the vesk server at http://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    if (!c.fault.isNull()) sim().addFault(c.fault);
    Value branch = sim().veskBranch();
    if (c.wrongPassword) branch.mutableMap().set("password", "not-" + sim().password());
    auto s = getSession(vdc::settings::VeskConnection::fromBranch(branch));
    std::string message;
    try {
      getIdsOfHostsInVesk(*s);
      ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
      message = e.what();
    }
    EXPECT_NE(message.find("'host_getIdents'"), std::string::npos) << message;
    EXPECT_NE(message.find(c.expected), std::string::npos) << message;
    EXPECT_EQ(message.find(sim().password()), std::string::npos) << message;
  }
}

// A refused login and an address where no JSON-RPC interface answers say
// what to fix, without the parser's complaint about the HTML page.
TEST_F(HttpSession, RefusedLoginAndWrongPathSayWhatToFix) {
  const std::string base = sim().baseUrl();
  const std::string withUser = "http://someone:address-secret@" + base.substr(std::string("http://").size());
  // What a web server answers for a path it does not serve.
  const Value notFound = Value::map({{"kind", "raw"}, {"status", 404}, {"body", "<html><h1>Not Found</h1></html>"}});
  struct Case {
    const char* name;
    std::string address;
    bool wrongPassword;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"wrong password", base, true,
       "The vesk server at " + base + "/rpc refused the user name or password of '" + sim().username() +
           "' (HTTP 401)"},
      {"path of another service", base + "/vesk", false,
       "The vesk server at " + base + "/vesk/rpc found nothing at that address (HTTP 404): vesk -> address must "
       "point at the server's JSON-RPC path, such as https://vesk.example.org:4447/rpc"},
      {"user and password in the address", withUser + "/vesk", false,
       "The vesk server at " + base + "/vesk/rpc found nothing at that address (HTTP 404): vesk -> address must "
       "point at the server's JSON-RPC path, such as https://vesk.example.org:4447/rpc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim().reset();
    if (!c.wrongPassword) sim().addFault(notFound);
    Value branch = sim().veskBranch();
    branch.mutableMap().set("address", c.address);
    if (c.wrongPassword) branch.mutableMap().set("password", "not-" + sim().password());
    auto s = getSession(vdc::settings::VeskConnection::fromBranch(branch));
    EXPECT_EQ(failureOf<Failure>([&] { getIdsOfHostsInVesk(*s); }), c.expected);
    // The same from the executor, which reads the answer to an action the same way.
    auto action = []() -> Generator<Action> { co_yield backendInfo(); };
    EXPECT_EQ(failureOf<Failure>([&] { updateVesk(*s, action(), true); }), c.expected);
  }
}

// A server or proxy that echoes the request (its URL, its JSON text, its
// Authorization header) in an answer that is not usable must not bring the
// one-time password or the login password into the failure message.
TEST_F(HttpSession, EchoedSecretsStayOutOfFailureMessages) {
  ASSERT_EQ(sim().username() + ":" + sim().password(), "vesk-admin:Pa$$w0rd: #1&x");
  const std::string authorization = "dmVzay1hZG1pbjpQYSQkdzByZDogIzEmeA==";
  const std::string otp = "one time \"\xC3\xA4\" pass";
  const std::string otpInJson = R"(one time \"\u00e4\" pass)";
  const std::string otpInQuery = "one%20time%20%5C%22%5Cu00e4%5C%22%20pass";
  const Action creation = clientCreation(
      "pc.example",
      {.description = "", .notes = "", .hardwareAddress = "", .ipAddress = "", .inventoryNumber = "", .oneTimePassword = otp});
  const std::vector<std::string> bodies = {
      "Bad request: /rpc?" + otpInQuery + " " + authorization,
      "<p>" + otpInJson + "</p><p>" + sim().password() + "</p><p>Pa$$w0rd:%20%231%26x</p>",
      "[\"" + otpInJson + "\", \"" + sim().password() + "\"]",
      "{\"result\": \"" + otpInJson + "\"}",
      "{\"error\": null, \"echo\": \"" + sim().password() + "\"}",
      "\"unterminated " + otpInJson,
  };
  auto s = session();
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    sim().reset();
    sim().addFault(Value::map({{"kind", "raw"}, {"status", 400}, {"body", body}}));
    const std::string message = failureOf<Failure>([&] { getFromVesk(*s, creation); });
    EXPECT_NE(message.find("***secret***"), std::string::npos) << message;
    for (const std::string& secret : {otpInJson, otpInQuery, std::string("one time"), sim().password(),
                                      std::string("Pa$$w0rd:%20"), authorization}) {
      EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
  }
}

TEST_F(HttpSession, UnreachableServerFailsNamingMethodAndAddress) {
  Value branch = sim().veskBranch();
  branch.mutableMap().set("address", "http://127.0.0.1:1");
  const std::string message =
      failureOf<OSFailure>([&] { checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(branch), "root"); });
  EXPECT_NE(message.find("Call of vesk method 'group_getObjects' failed: Request to the vesk server at "
                         "http://127.0.0.1:1/rpc failed:"),
            std::string::npos)
      << message;
  EXPECT_EQ(message.find(sim().password()), std::string::npos);
}

// Credentials written into the address never appear in a failure message.
TEST_F(HttpSession, UserInfoOfTheAddressStaysOutOfMessages) {
  const std::vector<std::string> addresses = {
      "http://admin:s3cretpw@127.0.0.1:1",
      "http://admin:s3cret/pw@127.0.0.1:1",
      "http://admin:s3cret?pw#x@127.0.0.1:1/",
      "http://s3cretpw@127.0.0.1:1/rpc",
  };
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    Value branch = sim().veskBranch();
    branch.mutableMap().set("address", address);
    const std::string message = failureOf<Failure>([&] { checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(branch), "root"); });
    EXPECT_NE(message.find("'group_getObjects'"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_EQ(message.find("admin"), std::string::npos) << message;
  }
}

TEST_F(HttpSession, InterruptAbortsAWaitingCall) {
  sim().addFault(Value::map({{"kind", "delay"}, {"delay_ms", 5000}}));
  EXPECT_EQ(vdc::test::endingInChild([&] {
              auto s = session();
              const std::jthread ctrlC = vdc::test::interruptAfter(std::chrono::milliseconds(100));
              getIdsOfHostsInVesk(*s);
            }),
            "Interrupted");
}

std::size_t callsOf(const SimulatorFixture& sim, const std::string& method) {
  std::size_t calls = 0;
  const Value requests = sim.requestObjects();
  for (const Value& request : requests.asList()) calls += request.get("method") == Value(method);
  return calls;
}

// A server that takes a call on a kept-alive connection and closes it without
// answering gets the call again on a new connection, and the log says so: a
// write may then have reached the server twice. A second hang-up fails the call.
TEST_F(HttpSession, ACallSentAgainAfterAHangUpIsWarnedAbout) {
  auto s = session();
  getIdsOfHostsInVesk(*s);  // opens the connection that the next call reuses
  LogCapture log;
  sim().addFault(Value::map({{"kind", "hangup"}, {"method", "host_getObjects"}, {"count", 1}}));
  EXPECT_EQ(getHostFromVesk(*s, "pc01.school.example").id, Value("pc01.school.example"));
  EXPECT_EQ(callsOf(sim(), "host_getObjects"), 2u);
  const std::string warning =
      "The vesk server closed the connection without answering 'host_getObjects'; the call was sent again on a "
      "new connection, so the server may have received it twice.";
  EXPECT_EQ(log.at(logging::WARNING), std::vector<std::string>{warning});

  getIdsOfHostsInVesk(*s);
  EXPECT_EQ(log.at(logging::WARNING).size(), 1u);  // an answered call is not warned about
  sim().addFault(Value::map({{"kind", "hangup"}, {"method", "host_getObjects"}, {"count", 2}}));
  const std::string message = failureOf<OSFailure>([&] { getHostFromVesk(*s, "pc01.school.example"); });
  EXPECT_NE(message.find("Call of vesk method 'host_getObjects' failed: "), std::string::npos) << message;
  EXPECT_NE(message.find("Empty reply from server"), std::string::npos) << message;
  EXPECT_EQ(log.at(logging::WARNING).size(), 2u);
}

// The first call of a session has no reused connection for libcurl to try
// again: a query that the server hangs up on goes out once more on a new
// connection all the same, a call that changes the server does not.
TEST_F(HttpSession, TheFirstQueryOfASessionSurvivesAHangUp) {
  sim().addFault(Value::map({{"kind", "hangup"}, {"count", 1}}));
  auto first = session();
  LogCapture log;
  EXPECT_EQ(getHostFromVesk(*first, "pc01.school.example").id, Value("pc01.school.example"));
  EXPECT_EQ(callsOf(sim(), "host_getObjects"), 2u);
  EXPECT_EQ(log.at(logging::WARNING).size(), 1u) << "a query sent again is warned about";

  sim().reset();
  sim().addFault(Value::map({{"kind", "hangup"}, {"count", 1}}));
  auto s = session();
  EXPECT_THROW(sendAction(*s, vdc::test::handBuilt(createJSONRPC("host_createVeskClient", Value::list({"new.school.example"})))),
               OSFailure);
  EXPECT_EQ(callsOf(sim(), "host_createVeskClient"), 1u);
}

// A call that changes the server and that the server carried out before it
// hung up is not sent again: the call fails, saying why. Queries still go out
// again. The exit call, whose answer is not read, counts as sent.
TEST_F(HttpSession, ACallThatChangesTheServerIsNeverSentTwice) {
  struct Case {
    Value action;
    std::size_t calls;
    std::string failure;  // empty: the call succeeds
  };
  const std::string creation = "host_createVeskClient";
  const std::vector<Case> cases{
      {createJSONRPC(creation, Value::list({"new.school.example"})), 1,
       "Call of vesk method 'host_createVeskClient' failed: the server closed the connection without answering "
       "'host_createVeskClient'; it may have carried it out, so it is not sent again"},
      {createJSONRPC("group_delete", Value::list({"nowhere"})), 1,
       "Call of vesk method 'group_delete' failed: the server closed the connection without answering "
       "'group_delete'; it may have carried it out, so it is not sent again"},
      {createJSONRPC("host_getObjects", Value::list({Value(), Value::map({{"id", "pc01.school.example"}})})), 2, ""},
      {createJSONRPC("backend_info"), 2, ""},
  };
  for (const Case& c : cases) {
    const std::string method = c.action["method"].asString();
    SCOPED_TRACE(method);
    sim().reset();
    auto s = session();
    getIdsOfHostsInVesk(*s);  // opens the connection that the next call reuses
    LogCapture log;
    sim().addFault(Value::map({{"kind", "hangup_after_call"}, {"method", method}, {"count", 1}}));
    if (c.failure.empty()) {
      EXPECT_NO_THROW(sendAction(*s, vdc::test::handBuilt(c.action)));
    } else {
      EXPECT_EQ(failureOf<OSFailure>([&] { sendAction(*s, vdc::test::handBuilt(c.action)); }), c.failure);
    }
    EXPECT_EQ(callsOf(sim(), method), c.calls);
    EXPECT_EQ(log.at(logging::WARNING).size(), c.calls - 1) << "a query sent again is warned about";
  }
  // The write was carried out once.
  sim().reset();
  auto s = session();
  getIdsOfHostsInVesk(*s);
  sim().addFault(Value::map({{"kind", "hangup_after_call"}, {"method", creation}, {"count", 1}}));
  EXPECT_THROW(sendAction(*s, vdc::test::handBuilt(createJSONRPC(creation, Value::list({"new.school.example"})))), OSFailure);
  const Value state = sim().state();
  std::size_t created = 0;
  for (const Value& host : state["hosts"].asList()) created += host["id"] == Value("new.school.example");
  EXPECT_EQ(created, 1u);

  sim().addFault(Value::map({{"kind", "hangup_after_call"}, {"method", "backend_exit"}}));
  EXPECT_NO_THROW(sendWithoutAnswer(*s, vdc::test::handBuilt(createJSONRPC("backend_exit"))));
  EXPECT_EQ(callsOf(sim(), "backend_exit"), 1u);
}

// The exit call's answer is not read: a server that hangs up, breaks off its
// answer, fails or never answers does not fail it. Only a call that cannot be
// sent fails, naming the method.
TEST_F(HttpSession, TheExitCallFailsOnlyWhenItCannotBeSent) {
  const Value exitCall = createJSONRPC("backend_exit");
  const std::vector<Value> faults{
      Value::map({{"kind", "hangup"}}),
      Value::map({{"kind", "drop"}}),
      Value::map({{"kind", "raw"}, {"status", 500}, {"body", "<html>500</html>"}}),
      Value::map({{"kind", "delay"}, {"delay_ms", 30000}}),
  };
  for (const Value& fault : faults) {
    SCOPED_TRACE(fault.quotedText());
    sim().reset();
    sim().addFault(fault);
    auto s = session();
    EXPECT_NO_THROW(sendWithoutAnswer(*s, vdc::test::handBuilt(exitCall)));
    EXPECT_EQ(callsOf(sim(), "backend_exit"), 1u);
  }
  Value branch = sim().veskBranch();
  branch.mutableMap().set("address", "http://127.0.0.1:1");
  const std::string message = failureOf<OSFailure>([&] { sendWithoutAnswer(*getSession(vdc::settings::VeskConnection::fromBranch(branch)), vdc::test::handBuilt(exitCall)); });
  EXPECT_NE(message.find("Call of vesk method 'backend_exit' failed: "), std::string::npos) << message;
}

// libcurl builds a request in a buffer of 1 MiB: a larger one is refused
// before anything is sent, with its size and the method.
TEST_F(HttpSession, ARequestLargerThanTheClientSendsFailsBeforeSending) {
  auto s = session();
  const Value host = Value::map({{"id", "pc01.school.example"}, {"description", std::string(1100000, 'd')}});
  const Value action = createJSONRPC("host_updateObject", Value::list({host}));
  const std::string message = failureOf<Failure>([&] { sendAction(*s, vdc::test::handBuilt(action)); });
  EXPECT_NE(message.find("Call of vesk method 'host_updateObject' failed: the request is "), std::string::npos)
      << message;
  EXPECT_NE(message.find(" bytes long, larger than the 1048576 bytes that the HTTP client sends"), std::string::npos)
      << message;
  EXPECT_EQ(message.find("Out of memory"), std::string::npos) << message;
  EXPECT_EQ(callsOf(sim(), "host_updateObject"), 0u);
  // Asked beforehand, the executor's check gives the same reason without trying.
  const std::optional<RequestLimit> limit = s->requestLimit();
  ASSERT_TRUE(limit);
  const std::optional<std::string> refusal = oversizedRefusal(toWireJson(action), *limit);
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(message.ends_with(": " + *refusal)) << *refusal;
  // A long request below the limit goes out: the simulator refuses its URI, which answers the call.
  const Value smaller = createJSONRPC("host_updateObject", Value::list({Value::map({{"description", std::string(600000, 'd')}})}));
  EXPECT_FALSE(oversizedRefusal(toWireJson(smaller), *limit));
  EXPECT_NE(failureOf<Failure>([&] { sendAction(*s, vdc::test::handBuilt(smaller)); }).find("HTTP status 414"), std::string::npos);
}

// Plain HTTP carries the password in clear with every request: said once,
// when the session is opened (once per run), however many calls follow.
TEST_F(HttpSession, PlainHttpIsWarnedAboutOncePerSession) {
  LogCapture log;
  checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch()), "root");
  EXPECT_EQ(log.at(logging::WARNING),
            std::vector<std::string>{"The vesk server address '" + sim().rpcUrl() +
                                     "' is plain HTTP: the password goes unencrypted to the server with every "
                                     "request (HTTP basic authentication). Use an https:// address."});
}

Value branchWithOptions(const std::string& address, const Value& options) {
  return Value::map({{"address", address}, {"username", "vesk-admin"}, {"password", "pw"}, {"connection_options", options}});
}

TEST(VeskCallLimits, ATricklingAnswerEndsAtTheCallTimeout) {
  vdc::test::LoopbackServer server(vdc::test::tricklingHttpAnswer());
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port());
  auto s = getSession(vdc::settings::VeskConnection::fromBranch(branchWithOptions(address, Value::map({{"call_timeout", 1.5}}))));
  const std::string message = failureOf<OSFailure>([&] { getFromVesk(*s, backendInfo()); });
  EXPECT_EQ(message, "Call of vesk method 'backend_info' failed: Request to the vesk server at " + address +
                         "/rpc failed: no complete answer within 1.5 s (vesk -> connection_options -> call_timeout)");
}

TEST_F(HttpSession, AnAnswerPastTheSizeLimitFailsTheCall) {
  Value branch = sim().veskBranch();
  branch.mutableMap().set("connection_options", Value::map({{"max_answer_size", 1}}));
  auto s = getSession(vdc::settings::VeskConnection::fromBranch(branch));
  const std::string big = R"({"result": [")" + std::string(1100000, 'x') + R"("], "error": null})";
  sim().addFault(Value::map({{"kind", "raw"}, {"body", big}, {"content_type", "application/json"}}));
  const std::string message = failureOf<OSFailure>([&] { getFromVesk(*s, backendInfo()); });
  EXPECT_NE(message.find("Call of vesk method 'backend_info' failed: Request to the vesk server at "),
            std::string::npos)
      << message;
  EXPECT_NE(message.find(" failed: the answer is larger than 1048576 bytes (vesk -> connection_options -> "
                         "max_answer_size)"),
            std::string::npos)
      << message;
  // The same answer within the limit is read.
  sim().reset();
  sim().addFault(Value::map({{"kind", "raw"}, {"body", big}, {"content_type", "application/json"}}));
  EXPECT_EQ(getFromVesk(*session(), backendInfo())[0].asString().size(), 1100000u);
}

TEST(VeskSessionSettings, LimitsMustBeNumbersAboveZero) {
  for (const char* key : {"call_timeout", "max_answer_size"}) {
    for (const Value& bad : {Value(0), Value(-1), Value("300"), Value(std::numeric_limits<double>::infinity())}) {
      SCOPED_TRACE(std::string(key) + " " + bad.quotedText());
      const Value branch = branchWithOptions("http://127.0.0.1:1", Value::map({{key, bad}}));
      try {
        getSession(vdc::settings::VeskConnection::fromBranch(branch));
        ADD_FAILURE() << "accepted";
      } catch (const Failure& e) {
        EXPECT_NE(std::string(e.what()).find("'vesk -> connection_options -> " + std::string(key) + "' in "),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

TEST_F(HttpsSession, ServerCheckWithVerifiedCertificate) {
  CaBundle ca(sim().certificateFile());
  EXPECT_NO_THROW(checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch(true)), "root"));
  EXPECT_EQ(sim().requests().asList().size(), 2u);
}

TEST_F(HttpsSession, ServerCheckWithoutVerificationAcceptsSelfSignedCertificate) {
  LogCapture log;
  EXPECT_NO_THROW(checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch(false)), "root"));
  EXPECT_EQ(sim().requests().asList().size(), 2u);
  EXPECT_TRUE(log.has(logging::DEBUG, "Verify certificate? False"));
  EXPECT_TRUE(log.has(logging::INFO, "Connected to vesk service v4.3.1.0"));
  // One warning for the session, which the run driver's switch leaves; one
  // per unverified request until that switch.
  const std::string forSession =
      "The vesk server's certificate is not verified (vesk -> connection_options -> verify_certificate is false): "
      "whoever can reach the connection can pose as the server and read its password.";
  const std::string perRequest =
      "Unverified HTTPS request is being made to host '127.0.0.1'. Adding certificate verification is strongly "
      "advised.";
  EXPECT_EQ(log.at(logging::WARNING), (std::vector<std::string>{forSession, perRequest, perRequest}));
  disableInsecureRequestWarning();
  checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch(false)), "root");
  EXPECT_EQ(log.at(logging::WARNING), (std::vector<std::string>{forSession, perRequest, perRequest, forSession}));
}

// Verified requests are not warned about; the bundle that an environment
// variable substitutes for the system's authorities is, once per session.
TEST_F(HttpsSession, VerifiedRequestsAreNotWarnedAbout) {
  CaBundle ca(sim().certificateFile());
  LogCapture log;
  checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch(true)), "root");
  EXPECT_EQ(log.at(logging::WARNING),
            std::vector<std::string>{"The vesk server's certificate is checked against the authorities in '" +
                                     sim().certificateFile() +
                                     "' from the environment variable REQUESTS_CA_BUNDLE instead of the system's; "
                                     "name the file in vesk -> connection_options -> verify_certificate to make it "
                                     "part of the configuration."});
}

TEST_F(HttpsSession, UntrustedCertificateIsRefused) {
  const std::string message = failureOf<OSFailure>([&] { checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(sim().veskBranch(true)), "root"); });
  EXPECT_NE(message.find("'group_getObjects'"), std::string::npos) << message;
  EXPECT_NE(message.find("certificate"), std::string::npos) << message;
  EXPECT_EQ(message.find(sim().password()), std::string::npos) << message;
  EXPECT_TRUE(sim().requests().asList().empty());
}

TEST_F(HttpsSession, CertificateForAnotherNameIsRefused) {
  CaBundle ca(sim().certificateFile());
  Value branch = sim().veskBranch(true);
  // The certificate names 127.0.0.1 and localhost; ::ffff:127.0.0.1 is the same server under another name.
  branch.mutableMap().set("address", "https://[::ffff:127.0.0.1]:" + std::to_string(sim().port()));
  EXPECT_THROW(checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(branch), "root"), OSFailure);
}

// A server whose certificate an organisation's own CA issued; the settings
// name that CA, as a file or as a folder of hashed certificates.
class PrivateCaSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = new SimulatorFixture({.https = true, .privateCa = true, .initialState = kSampleState});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  void SetUp() override { sim_->reset(); }

  static Value branchVerifyingWith(const std::string& path) {
    Value branch = sim_->veskBranch(true);
    branch.mutableMap().at("connection_options").mutableMap().set("verify_certificate", path);
    return branch;
  }
  static std::string folderWith(const std::vector<std::string>& files) {
    const std::string dir = vdc::test::makeTempDir("vdc-ca-folder");
    for (const std::string& file : files) {
      std::filesystem::copy_file(file, dir + "/" + std::filesystem::path(file).filename().string());
    }
    const auto r = vdc::test::runProgram({"/usr/bin/openssl", "rehash", dir});
    EXPECT_EQ(r.status, 0) << r.err;
    return dir;
  }

  static inline SimulatorFixture* sim_ = nullptr;
};

TEST_F(PrivateCaSession, CaFileOrFolderOfTheSettingsIsTrustedAlone) {
  // The environment's bundle does not vouch for the server; the setting wins.
  const std::string dir = vdc::test::makeTempDir("vdc-ca");
  std::ofstream(dir + "/empty.pem") << "";
  CaBundle unrelated(dir + "/empty.pem");
  struct Case {
    const char* name;
    std::string path;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"the CA file", sim_->certificateFile(), true},
      {"a folder holding the CA", folderWith({sim_->certificateFile()}), true},
      {"the system's authorities only", "/etc/ssl/certs/ca-certificates.crt", false},
      {"a folder without the CA", folderWith({}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->clearRequests();
    const Value branch = branchVerifyingWith(c.path);
    if (c.trusted) {
      EXPECT_NO_THROW(checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(branch), "root"));
      EXPECT_EQ(sim_->requests().asList().size(), 2u);
    } else {
      const std::string message = failureOf<OSFailure>([&] { checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(branch), "root"); });
      EXPECT_NE(message.find("certificate"), std::string::npos) << message;
      EXPECT_TRUE(sim_->requests().asList().empty());
    }
  }
}

TEST_F(PrivateCaSession, MissingCaPathFailsBeforeAnyRequest) {
  LogCapture log;
  const std::string message =
      failureOf<OSFailure>([&] { checkConnectionToVesk(vdc::settings::VeskConnection::fromBranch(branchVerifyingWith("/nonexistent/ca.pem")), "root"); });
  EXPECT_EQ(message, "vesk.connection_options.verify_certificate names no CA file or folder: '/nonexistent/ca.pem'");
  EXPECT_TRUE(log.has(logging::DEBUG, "Verify certificate? /nonexistent/ca.pem"));
  EXPECT_TRUE(sim_->requests().asList().empty());
}

}  // namespace
}  // namespace vdc::vesk::test
