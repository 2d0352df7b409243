// Depot assignment in whole synchronisation runs against a throwaway slapd
// and the server simulator.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/failures.h"
#include "common/json.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/synchronisation.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "logging/logging_test_support.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

// The clients of tests/support/ldap/depots.ldif, in search order.
const char* const kA = "client-a.example.org";
const char* const kB = "client-b.example.org";
const char* const kNone = "no-address.example.org";
const char* const kV6 = "client-v6.example.org";

// One slapd is started on first use and then shared by the tests of this binary, so a test must
// not change the directory's entries. TLS is off, which is why run() connects with start_tls
// false.
test::SlapdFixture& directory() {
  static std::unique_ptr<test::SlapdFixture> slapd;
  if (!slapd) {
    const std::string ldif = logging::test::readFile(std::string(VDC_SOURCE_DIR) + "/tests/support/ldap/depots.ldif");
    slapd = test::SlapdFixture::start(ldif, {.tls = false});
  }
  return *slapd;
}

// A depot record of the server's state document, as JSON text.
std::string depot(const std::string& id, const std::string& networkAddressJson = "") {
  // With an id alone the record is {"id": "x", "type": "VeskDepotserver"}. The type is what the
  // depot query filters on.
  std::string record = R"({"id": ")" + id + R"(", "type": "VeskDepotserver")";
  // The address is pasted in as raw JSON, so a text must bring its own quotes. That lets a case
  // send a number such as 42, or a list, in place of a text.
  if (!networkAddressJson.empty()) record += R"(, "networkAddress": )" + networkAddressJson;
  return record + "}";
}
const std::string kDepotA = depot("depot-a.example.org", R"("10.1.0.0/16")");
const std::string kDepotB = depot("depot-b.example.org", R"("10.2.0.0/16")");

// Builds the list form of a depot's mapping entry. The case with a bare text as the entry bypasses
// this helper on purpose of its shape.
Value networks(std::initializer_list<Value> items) { return Value::list(items); }

// A test changes the members first, then calls startServer() and then run(), which builds the
// settings from the members at that moment. run() dereferences sim, so it needs a started server.
struct DepotRunTest : logging::test::LoggingTest {
  std::unique_ptr<test::SimulatorFixture> sim;
  Value behaviour = Value::map({{"root_dir_in_vesk", "clients"}, {"write_changes_to_vesk", true}});
  Value clientMapping = Value::map({{"id", "cn"}, {"description", "description"}, {"ipAddress", "ipHostNumber"}});
  // A value that is not truthy makes run() leave the depot key out of the mapping altogether.
  Value depotMapping = Value::map({{"type", "network"}});
  bool dryRun = false;
  // Set by the body of computers(), so it tells whether the run ever asked for the first directory
  // entry.
  bool searched = false;

  void SetUp() override {
    LoggingTest::SetUp();
    // The level comes first on each captured line. depotMessages() depends on this layout when it
    // looks for "WARNING " and "ERROR " at the start of a line.
    addStringHandler(logging::DEBUG, "%(levelname)s %(message)s");
    // DEBUG is needed because depotMessages() expects the reason for a failed assignment in a
    // debug line after the warning.
    logger().setLevel(logging::DEBUG);
  }

  // The hosts are JSON texts and may mix depots with existing clients. The group "clients" is
  // there from the start, as behaviour names it as the root.
  void startServer(const std::vector<std::string>& hosts) {
    std::string list;
    for (const std::string& h : hosts) list += (list.empty() ? "" : ", ") + h;
    const std::string state = R"({"groups": [{"id": "clients"}], "hosts": [)" + list + "]}";
    // A new simulator replaces the former one, so calls() sees just the requests made since the
    // last startServer().
    sim = std::make_unique<test::SimulatorFixture>(test::SimulatorFixture::Options{.initialState = state});
  }

  void run() {
    auto& slapd = directory();
    Value mapping = Value::map({{"client", clientMapping.clone()}, {"groupName", Value::newMap()}});
    // The mapping is cloned into the settings, so a run works on its own copy and the fixture's
    // value can serve the next run.
    if (depotMapping.truthy()) mapping.mutableMap().set("depot", depotMapping.clone());
    const Value settings = Value::map({{"dry_run", dryRun},
                                       {"directory", Value::map({{"search_base", slapd.base}})},
                                       {"vesk", sim->veskBranch()},
                                       {"behaviour", behaviour.clone()},
                                       {"mapping", mapping}});
    auto connection = ldap::directoryConnection(slapd.url, slapd.userDn, slapd.userPassword,
                                                vdc::settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
    // The generator keeps a reference to the connection. The local unique_ptr owns the connection
    // until the call returns, so it outlives the search.
    runSynchronisation(vdc::settings::readSettings(settings), {.searchBase = slapd.base}, "clients", true, *connection,
                       computers(*connection, mapping, slapd.base));
  }

  // Mapping and base are taken by value because a coroutine keeps its parameters in its frame.
  // References to a caller's temporaries could dangle by the time the body resumes.
  Generator<ldap::Element> computers(ldap::DirectoryConnection& connection, Value mapping, std::string base) {
    // This runs when the first element is requested, not when computers() is called, so a run that
    // fails earlier leaves the flag false.
    searched = true;
    for (ldap::Element& element : ldap::readElements(connection, base, "(objectClass=computer)", vdc::settings::ComputerAttributes::fromMapping(mapping), "dn"))
      co_yield std::move(element);
  }

  // "method first-param-or-id" for every request, in order.
  Lines calls() const {
    // Shortens each recorded request to one line that a test can compare. The expectations inside
    // the loop also check the parameters' shape, so a malformed request fails whichever test reads
    // the calls.
    Lines out;
    const Value all = sim->requestObjects();
    for (const Value& r : all.asList()) {
      const std::string method = r["method"].asString();
      const Value params = r["params"];
      // The parameters are the config id, the client and a list with one depot.
      // ["clientconfig.depot.id", "client-a.example.org", ["depot-a.example.org"]] becomes "depot
      // client-a.example.org depot-a.example.org".
      if (method == "configState_create") {
        out.push_back("depot " + params[1].plainText() + " " + params[2][0].plainText());
        EXPECT_EQ(params[0], Value("clientconfig.depot.id"));
        EXPECT_EQ(params[2].asList().size(), 1u);
      } else if (method == "host_getObjects" && params[1].get("type") == Value("VeskDepotserver")) {
        // The whole parameter text is compared, so the query must ask for networkAddress alone and
        // filter by the depot type. A host_getObjects call with another filter falls through to
        // its bare method name.
        EXPECT_EQ(toJsonText(params), R"([["networkAddress"], {"type": "VeskDepotserver"}])");
        out.push_back("get_depots");
      } else if (method == "host_createVeskClient" || method == "host_insertObject") {
        // The first parameter is either an object with an id or the id itself, and both give the
        // same line.
        out.push_back(method + " " + (params[0].isMap() ? params[0]["id"] : params[0]).plainText());
      } else if (method == "objectToGroup_createObjects") {
        // Names the object of the first entry in the list of group assignments.
        out.push_back("assign " + params[0]["objectId"].plainText());
      } else {
        out.push_back(method);
      }
    }
    return out;
  }
  Lines callsStartingWith(const std::string& prefix) const {
    Lines out;
    // rfind with position 0 can match at the start alone, so "depot " does not pick up
    // "get_depots".
    for (const std::string& c : calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  Lines logLines() const {
    Lines lines;
    // Here out is the fixture's captured log. The local list is called lines so that it does not
    // hide it, as the local out does in the neighbouring methods.
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The depot warnings and errors; each depot warning must come with its debug line.
  Lines depotMessages() const {
    const Lines all = logLines();
    Lines out;
    for (std::size_t i = 0; i < all.size(); ++i) {
      const std::string& line = all[i];
      if (line.rfind("WARNING ", 0) != 0 && line.rfind("ERROR ", 0) != 0) continue;
      // The run's other warnings (plain LDAP, a plain HTTP server address) are not the depots'.
      if (line.find("epot") == std::string::npos) continue;
      // The line is kept before the check below, so errors such as an unknown mapping type are
      // returned too, though they have no debug line to pair with.
      out.push_back(line);
      if (line.rfind("WARNING Could not assign depot for client: ", 0) != 0) continue;
      // The client id is the text after the last blank, so "... for client: client-a.example.org"
      // gives "client-a.example.org".
      const std::string id = line.substr(line.rfind(' ') + 1);
      // The index is tested first because a warning may be the last line of the log. The failure
      // text guards the same access and prints "(end)" then.
      EXPECT_TRUE(i + 1 < all.size() &&
                  all[i + 1].rfind("DEBUG Value error during depot assignment ('" + id + "'): ValueError: ", 0) == 0)
          << (i + 1 < all.size() ? all[i + 1] : "(end)");
    }
    return out;
  }
};

std::string warning(const char* client) { return std::string("WARNING Could not assign depot for client: ") + client; }

// Every case runs over the same four clients; only the server's depots and
// the depot mapping change.
TEST_F(DepotRunTest, AssignmentsAndMessagesForEachConfiguration) {
  struct Case {
    const char* name;
    // The order matters, since a lookup that reaches an unusable network fails at once. With
    // depot-b ahead of the odd records client-b is still assigned, while the clients that do not
    // match depot-b get a warning.
    std::vector<std::string> depots;
    Value mapping;
    Lines assignments;
    Lines messages;
  };
  const std::string unknownType = "ERROR Depot mapping type subnet unknown.";
  const std::string noType = "ERROR Depot mapping type None unknown.";
  // The "None" in the expected text stands for a missing type. Such type errors are logged once
  // per client and name no client, hence four equal lines for the four clients.
  const std::vector<Case> cases = {
      {"each depot's own network", {kDepotA, kDepotB}, Value::map({{"type", "network"}}),
       {"depot client-a.example.org depot-a.example.org", "depot client-b.example.org depot-b.example.org"},
       {warning(kNone)}},
      {"the entry under depot-a hides its own network",
       {kDepotA, kDepotB},
       Value::map({{"type", "network"}, {"depot-a.example.org", networks({"192.168.0.0/24"})}}),
       {"depot client-b.example.org depot-b.example.org"},
       {warning(kNone)}},
      {"entries tried in order, an empty entry falls back to the own network",
       {kDepotA, kDepotB},
       Value::map({{"type", "network"},
                   {"depot-a.example.org", networks({"192.168.0.0/24", "10.2.0.0/16"})},
                   {"depot-b.example.org", Value::newList()}}),
       {"depot client-b.example.org depot-a.example.org"},
       {warning(kNone)}},
      {"an empty entry takes the depot's own network, which holds a client",
       {kDepotA, kDepotB},
       Value::map({{"type", "network"}, {"depot-a.example.org", Value::newList()}}),
       {"depot client-a.example.org depot-a.example.org", "depot client-b.example.org depot-b.example.org"},
       {warning(kNone)}},
      {"a depot without network before the matching one",
       {depot("depot-c.example.org"), kDepotA, kDepotB},
       Value::map({{"type", "network"}}),
       {},
       {warning(kA), warning(kB), warning(kNone), warning(kV6)}},
      {"host bits set", {kDepotA, kDepotB},
       Value::map({{"type", "network"}, {"depot-a.example.org", networks({"10.1.0.1/16"})}}),
       {},
       {warning(kA), warning(kB), warning(kNone), warning(kV6)}},
      {"netmask and host mask",
       {depot("depot-a.example.org", R"("10.1.0.0/255.255.0.0")"),
        depot("depot-b.example.org", R"("10.2.0.0/0.0.255.255")")},
       Value::map({{"type", "network"}}),
       {"depot client-a.example.org depot-a.example.org", "depot client-b.example.org depot-b.example.org"},
       {warning(kNone)}},
      {"a text where the list of networks belongs", {kDepotA, kDepotB},
       Value::map({{"type", "network"}, {"depot-b.example.org", "10.2.0.0/16"}}),
       {"depot client-a.example.org depot-a.example.org"},
       {warning(kB), warning(kNone), warning(kV6)}},
      {"odd network records from the server",
       {kDepotB, depot("depot-n.example.org", "42"), depot("depot-l.example.org", R"(["10.1.0.0/16"])")},
       Value::map({{"type", "network"}}),
       {"depot client-b.example.org depot-b.example.org"},
       {warning(kA), warning(kNone), warning(kV6)}},
      {"an IPv6 network", {kDepotA, depot("depot-6.example.org", R"("2001:db8::/64")")},
       Value::map({{"type", "network"}}),
       {"depot client-a.example.org depot-a.example.org", "depot client-v6.example.org depot-6.example.org"},
       {warning(kNone)}},
      {"address_attribute names the attribute", {kDepotA, kDepotB},
       Value::map({{"type", "network"}, {"address_attribute", "inventoryNumber"}}),
       {"depot no-address.example.org depot-b.example.org"},
       {warning(kA), warning(kB), warning(kV6)}},
      {"type subnet", {kDepotA, kDepotB}, Value::map({{"type", "subnet"}}), {},
       {unknownType, unknownType, unknownType, unknownType}},
      {"no type", {kDepotA}, Value::map({{"depot-a.example.org", networks({"10.1.0.0/16"})}}), {},
       {noType, noType, noType, noType}},
      {"no depots", {}, Value::map({{"type", "network"}}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own server, otherwise the assignments of earlier cases would be counted
    // again.
    startServer(c.depots);
    depotMapping = c.mapping;
    // The captured log lives as long as the fixture, so it is emptied here to keep the last case's
    // warnings out of this one.
    out.str("");
    run();
    EXPECT_EQ(callsStartingWith("depot "), c.assignments);
    EXPECT_EQ(depotMessages(), c.messages);
    // The exit call comes last even in cases where each assignment fails, so a depot problem does
    // not cut the run short.
    EXPECT_EQ(calls().back(), "backend_exit");
  }
}

TEST_F(DepotRunTest, WithoutIpAddressMappingOrAddressAttributeEveryClientIsWarned) {
  // Without this mapping the client addresses are not available to the lookup, and the depot
  // mapping names no address_attribute to take their place.
  clientMapping.mutableMap().erase("ipAddress");
  startServer({kDepotA});
  run();
  EXPECT_TRUE(callsStartingWith("depot ").empty());
  EXPECT_EQ(depotMessages(), (Lines{warning(kA), warning(kB), warning(kNone), warning(kV6)}));
}

// One depot query, after the handler's reads and before the first client; the
// assignment follows a new client's group actions and an updated client's
// attribute update.
TEST_F(DepotRunTest, WritingRunSendsTheDepotAssignmentLastForEachClient) {
  // client-b is already on the server with another description, so this run covers both a creation
  // and an update.
  startServer({kDepotA, kDepotB, R"({"id": "client-b.example.org", "description": "old", "ipAddress": "10.2.3.4"})"});
  behaviour.mutableMap().set("update_existing_clients", true);
  run();
  // The two clients without a "depot" line differ: no-address has nothing to look up, and
  // client-v6 matches neither IPv4 network. group_insertObject appears once, for the first client,
  // and not again for the later ones.
  EXPECT_EQ(calls(), (Lines{"group_getObjects",
                            "host_getIdents",
                            "host_getIdents",
                            "objectToGroup_getObjects",
                            "group_getObjects",
                            "get_depots",
                            "host_createVeskClient client-a.example.org",
                            "group_insertObject",
                            "assign client-a.example.org",
                            "group_getObjects",
                            "depot client-a.example.org depot-a.example.org",
                            "assign client-b.example.org",
                            "group_getObjects",
                            "host_getObjects",
                            "host_insertObject client-b.example.org",
                            "depot client-b.example.org depot-b.example.org",
                            "host_createVeskClient no-address.example.org",
                            "assign no-address.example.org",
                            "group_getObjects",
                            "host_createVeskClient client-v6.example.org",
                            "assign client-v6.example.org",
                            "group_getObjects",
                            "backend_exit"}));
  const Value states = sim->state()["configStates"];
  ASSERT_EQ(states.asList().size(), 2u);
  // The states are in the order of the clients, so the second one is client-b's and holds its
  // depot in a list.
  EXPECT_EQ(states[1]["values"], Value::list({"depot-b.example.org"}));
}

TEST_F(DepotRunTest, DryRunQueriesTheDepotsAndReportsTheAssignments) {
  startServer({kDepotA, kDepotB});
  dryRun = true;
  // The dry run prints its report on standard output, so the capture must start before the run and
  // be fetched after it.
  testing::internal::CaptureStdout();
  run();
  const std::string report = testing::internal::GetCapturedStdout();
  const Lines all = calls();
  EXPECT_EQ(callsStartingWith("get_depots"), Lines{"get_depots"});
  // Guards the access to all[5] below. Five reads come before the depot query, as in the writing
  // run.
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(all[5], "get_depots");
  // The simulator must have received neither an assignment nor a client creation; the report is
  // the one place where they show up.
  for (const std::string& c : all) EXPECT_TRUE(c.rfind("depot ", 0) != 0 && c.rfind("host_create", 0) != 0) << c;
  // The report shows the withheld call as a Python literal. The whole line is compared for the
  // first client, including its id 1, and just the end of the line for the second.
  EXPECT_NE(report.find("{'method': 'configState_create', 'id': 1, 'params': ['clientconfig.depot.id', "
                        "'client-a.example.org', ['depot-a.example.org']]}\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("'client-b.example.org', ['depot-b.example.org']]}\n"), std::string::npos) << report;
}

TEST_F(DepotRunTest, WithoutDepotMappingTheDepotsAreNotQueried) {
  startServer({kDepotA});
  // A null value is not truthy, so run() builds a mapping without a depot key.
  depotMapping = Value();
  run();
  EXPECT_TRUE(callsStartingWith("get_depots").empty());
  EXPECT_TRUE(callsStartingWith("depot ").empty());
}

TEST_F(DepotRunTest, AFailedDepotQueryEndsTheRunBeforeTheSearch) {
  startServer({kDepotA});
  // The depot query is the first host_getObjects call of a run, as the reads before it use other
  // methods, so the fault hits exactly that query.
  sim->addFault(Value::map({{"method", "host_getObjects"}, {"kind", "error_text"}, {"message", "no depots"}}));
  try {
    run();
    FAIL() << "expected a failure";
  } catch (const Failure& e) {
    EXPECT_STREQ(e.what(), "Call to vesk failed!");
  }
  // The generator was handed over but never resumed, so the directory was not searched.
  EXPECT_FALSE(searched);
  // The failed query is also the last request, so no backend_exit follows it.
  EXPECT_EQ(calls().back(), "get_depots");
}

}  // namespace
}  // namespace vdc
