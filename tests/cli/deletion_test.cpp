// The deletion mode end to end: the start program against a throwaway slapd.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "common/text.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "support/paths.h"
#include "support/search_results.h"
#include "support/shared_fixture.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc {
namespace {

// The bind account may delete everything except entries named "guarded".
const char* const kAccess =
    "access to dn.regex=\"^cn=guarded,\" by * read\n"
    "access to * by dn.exact=\"cn=reader,dc=example,dc=org\" write by * read\n";

// Holds no server until directory() fills it, so a test that never asks for the directory starts
// no slapd.
std::unique_ptr<test::SlapdFixture>& sharedDirectory = test::newSharedFixture<test::SlapdFixture>();

// Starts slapd at the first call and returns that same server afterwards. All tests here therefore
// share one directory, which is why each of them works below a base of its own.
test::SlapdFixture& directory() {
  auto& slapd = sharedDirectory;
  // TLS is off to match the start_tls: false in the written configuration and in entries(). In
  // kAccess the rule for "guarded" stands first because slapd applies the first access clause that
  // matches an entry; after the general clause it would have no effect.
  if (!slapd) slapd = test::SlapdFixture::start("", {.tls = false, .extraAccess = kAccess});
  return *slapd;
}

/// The computers of one test, below its own base `{base}`.
const char* const kComputers = R"(dn: {base}
objectClass: organizationalUnit
ou: {ou}

dn: ou=school1,{base}
objectClass: organizationalUnit
ou: school1

dn: ou=room1,ou=school1,{base}
objectClass: organizationalUnit
ou: room1

dn: cn=pc01,ou=room1,ou=school1,{base}
objectClass: computer
cn: pc01

dn: cn=twin,ou=room1,ou=school1,{base}
objectClass: computer
cn: twin

dn: ou=Room2,ou=school1,{base}
objectClass: organizationalUnit
ou: Room2

dn: cn=twin,ou=Room2,ou=school1,{base}
objectClass: computer
cn: twin

dn: ou=school2,{base}
objectClass: organizationalUnit
ou: school2

dn: ou=room1,ou=school2,{base}
objectClass: organizationalUnit
ou: room1

dn: cn=twin,ou=room1,ou=school2,{base}
objectClass: computer
cn: twin

dn: cn=solo,{base}
objectClass: computer
cn: solo

dn: cn=ab,{base}
objectClass: computer
cn: ab

dn: cn=a*(b)\5Cc,{base}
objectClass: computer
cn: a*(b)\c

dn: cn=guarded,{base}
objectClass: computer
cn: guarded

dn: cn=hub,{base}
objectClass: computer
cn: hub

dn: cn=leaf,cn=hub,{base}
objectClass: computer
cn: leaf

dn: cn=kiosk,ou=room1,ou=school1,{base}
objectClass: computer
cn: kiosk

dn: ou=people,{base}
objectClass: organizationalUnit
ou: people

dn: cn=kiosk,ou=people,{base}
objectClass: person
cn: kiosk
sn: Kiosk account

dn: ou=elsewhere,{base}
objectClass: referral
objectClass: extensibleObject
ou: elsewhere
ref: ldap://other.example.org/ou=elsewhere,dc=example,dc=org
)";

// Gives each test a fresh subtree on the shared slapd and runs the built program against it. The
// members pageSize, computerQuery and veskAddress reach the program only through the file that
// configuration() writes, so a test sets them before it calls run(). What was deleted is judged by
// comparing computers() before and after, not by the program's own messages alone.
class DeletionTest : public ::testing::Test {
 protected:
  std::string dir = test::makeTempDir("vdc-deletion");
  std::string program = test::builtProgram("run-vesk-directory-connector");
  std::string base;
  std::string pageSize = "0";
  std::string computerQuery;  // directory -> search_query_computers; empty: not set
  // A port picked as free, with no server started for it. A test that wants to see the requests
  // puts a simulator's address here before run().
  std::string veskAddress = "http://127.0.0.1:" + std::to_string(test::freeLocalPort());

  void SetUp() override {
    // Each test deletes in a tree of its own.
    static int trees = 0;
    // The counter is static because gtest builds a new fixture object for every test; a member
    // would give each the same name. The first test gets "t1" and the base
    // "ou=t1,dc=example,dc=org".
    const std::string ou = "t" + std::to_string(++trees);
    base = "ou=" + ou + ",dc=example,dc=org";
    directory().modify(text::replaceAll(text::replaceAll(kComputers, "{base}", base), "{ou}", ou));
  }

  // The result is compared as text with log lines and with DNs from the server, so the RDNs must
  // be spelled as in kComputers: "ou=Room2", not "ou=room2".
  std::string dn(const std::string& rdns) const { return rdns + "," + base; }

  /// A configuration with neither a root group nor a computer search.
  std::string configuration(const std::string& extra = "") const {
    const auto& slapd = directory();
    const std::string path = dir + "/config.yml";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the program reads it. The extra text comes before the first section and must be whole
    // top-level lines ending in a newline. An empty computerQuery leaves its key out altogether; a
    // set one stands in single quotes, which keep leading and trailing blanks.
    std::ofstream(path) << extra << "directory:\n  address: " << slapd.url << "\n  user: " << slapd.userDn
                        << "\n  password: " << slapd.userPassword << "\n  search_base: " << base
                        << (computerQuery.empty() ? "" : "\n  search_query_computers: '" + computerQuery + "'")
                        << "\n  connection_options: {start_tls: false, paged_search_limit: " << pageSize
                        << "}\nbehaviour: {}\nvesk: {address: " << veskAddress
                        << ", username: u, password: p}\nmapping: {client: {id: cn}}\n";
    return path;
  }

  // Writes the configuration anew on each call, so a test may change a member between two runs.
  test::ProcessResult run(const std::vector<std::string>& paths, std::vector<std::string> options = {}) {
    std::vector<std::string> args{program, "--config", configuration(), "--log-file", dir + "/run.log"};
    args.insert(args.end(), options.begin(), options.end());
    // The options are already in front of this flag, so that the words after it are client paths
    // alone.
    args.push_back("--delete-clients");
    args.insert(args.end(), paths.begin(), paths.end());
    return test::runProgram(args);
  }

  /// The DNs of the computers still in this test's tree.
  std::set<std::string> computers() const { return entries("(objectClass=computer)"); }

  /// The DNs of the entries that the filter matches in this test's tree.
  std::set<std::string> entries(const std::string& filter) const {
    const auto& slapd = directory();
    // Binds as the root DN instead of the program's account, so that what the check sees does not
    // depend on the access rules being tested.
    auto connection =
        ldap::directoryConnection(slapd.url, slapd.rootDn, slapd.rootPassword, vdc::settings::DirectoryConnectionOptions::fromMap(Value::map({{"start_tls", false}})));
    std::set<std::string> dns;
    for (const Value& entry : ldap::searchDirectory(*connection, base, filter, {"cn"}, 0))
      dns.insert(ldap::entryDn(entry).asString());
    return dns;
  }

  // Takes the set by value, so the caller's copy stays whole. Each erase must remove exactly one
  // DN: a name that was misspelled or not there beforehand fails here instead of making the
  // comparison look right.
  std::set<std::string> without(std::set<std::string> dns, const std::vector<std::string>& gone) const {
    for (const auto& rdns : gone) EXPECT_EQ(dns.erase(dn(rdns)), 1u) << rdns;
    return dns;
  }
};

/// Where a whole log message stands in the output, npos when it is not there.
std::size_t logged(const std::string& output, const std::string& message) {
  // The text before and after the message ties the match to both its ends. "Client id not unique!
  // Skiping twin..." therefore does not match the longer line for "twin (['room1'])".
  return output.find("] " + message + "   (deletion.cpp:");
}

// The configured address belongs to a running simulator here, so a request to it would be
// recorded; the empty request list at the end is the proof that none was sent.
TEST_F(DeletionTest, DeletesUniquelyNamedEntriesWithoutContactingTheServer) {
  test::SimulatorFixture sim;
  veskAddress = sim.baseUrl();
  const auto before = computers();
  const auto r = run({"solo", "school1/room1/pc01"}, {"-l", "7"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(computers(), without(before, {"cn=solo", "cn=pc01,ou=room1,ou=school1"}));
  EXPECT_NE(logged(r.err, "hostname to delete: pc01"), std::string::npos) << r.err;
  EXPECT_NE(logged(r.err, "groups / org units: ['school1', 'room1']"), std::string::npos) << r.err;
  EXPECT_NE(logged(r.err, "groups / org units: []"), std::string::npos) << r.err;
  EXPECT_NE(logged(r.err, "Deleting solo (" + dn("cn=solo") + ")..."), std::string::npos) << r.err;
  // The bind password must not reach the log, even with the more detailed output asked for by "-l
  // 7".
  EXPECT_EQ(r.err.find(directory().userPassword), std::string::npos);
  EXPECT_EQ(sim.requests().asList().size(), 0u);
}

// The parameter is the page size, kept as text because it is written into the configuration as it
// is.
class ContainerTest : public DeletionTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ContainerTest, ContainersTellApartEntriesOfOneNameInTheGivenOrder) {
  pageSize = GetParam();
  const auto before = computers();
  // Three entries are named twin. "twin" fits all of them and "room1/twin" fits one in each
  // school, so neither deletes. "school1/room2/twin" fails on the case of Room2, and
  // "room1/school1/pc01" on the order. Only the last two paths each single out one entry.
  const auto r = run({"twin", "room1/twin", "school1/room2/twin", "room1/school1/pc01", "nowhere",
                      "school1/Room2/twin", "school2/room1/twin"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> messages{
      "Client id not unique! Skiping twin...",
      "The entries named 'twin': '" + dn("cn=twin,ou=room1,ou=school1") + "', '" + dn("cn=twin,ou=Room2,ou=school1") +
          "', '" + dn("cn=twin,ou=room1,ou=school2") + "'; name one by the containers above it, outermost first, as "
          "in 'school1/room1/twin'",
      "Client id not unique! Skiping twin (['room1'])...",
      "No Client with id twin and groups ['school1', 'room2'] found!",
      "No Client with id pc01 and groups ['room1', 'school1'] found!",
      "No Client with id nowhere found!",
      "Deleting twin (" + dn("cn=twin,ou=Room2,ou=school1") + ")...",
      "Deleting twin (" + dn("cn=twin,ou=room1,ou=school2") + ")...",
  };
  // Checks that the messages come in the order of the paths. A message that is not found sets
  // previous to npos, the largest value, so the later ones that are present then fail the order
  // check too.
  std::size_t previous = 0;
  for (const auto& message : messages) {
    const std::size_t at = logged(r.err, message);
    EXPECT_NE(at, std::string::npos) << message << "\n" << r.err;
    EXPECT_GE(at, previous) << message;
    previous = at;
  }
  EXPECT_EQ(computers(), without(before, {"cn=twin,ou=Room2,ou=school1", "cn=twin,ou=room1,ou=school2"}));
}

// With a page size of 1 the three twins cannot arrive in one page, so the uniqueness check has to
// look across pages.
INSTANTIATE_TEST_SUITE_P(PlainAndPaged, ContainerTest, ::testing::Values("0", "1"));

// Put into a filter unescaped, "*" would match every entry with a cn, and "a*" would match both
// "ab" and "a*(b)\c". Only the third path is the full name of an entry.
TEST_F(DeletionTest, FilterCharactersInNamesAreSearchedLiterally) {
  const auto before = computers();
  const auto r = run({"*", "a*", "a*(b)\\c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(logged(r.err, "No Client with id * found!"), std::string::npos) << r.err;
  EXPECT_NE(logged(r.err, "No Client with id a* found!"), std::string::npos) << r.err;
  const auto after = computers();
  // An assertion that stops the test: with exactly one entry gone, the loop below examines just
  // that one.
  ASSERT_EQ(after.size() + 1, before.size());
  for (const auto& gone : before) {
    if (!after.count(gone)) {
      // Compares only the start of the DN, because the backslash after it can be written in more
      // than one escaped form.
      EXPECT_EQ(gone.rfind("cn=a*(b)", 0), 0u) << gone;
    }
  }
}

// "guarded" is listed although the server would refuse its deletion: the dry run does not try it.
// The list follows the order of the paths, and the unknown name appears in the log, not on
// standard output.
TEST_F(DeletionTest, DryRunListsWhatWouldGoAndDeletesNothing) {
  const auto before = computers();
  const auto r = run({"solo", "nowhere", "school1/room1/pc01", "guarded"}, {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Would delete " + dn("cn=solo") + " from directory.\nWould delete " +
                       dn("cn=pc01,ou=room1,ou=school1") + " from directory.\nWould delete " + dn("cn=guarded") +
                       " from directory.\n");
  EXPECT_NE(logged(r.err, "No Client with id nowhere found!"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Deleting "), std::string::npos) << r.err;
  EXPECT_EQ(computers(), before);
}

// The server refuses "guarded" by its access rule and "hub" because the entry "leaf" lies below
// it. "solo" comes after the first refusal and pc01 after the second, so their deletion shows that
// a refusal does not end the run.
TEST_F(DeletionTest, RefusedDeletionsAreReportedAfterEveryPathAndEndWithStatus1) {
  const auto before = computers();
  const auto r = run({"guarded", "solo", "hub", "nowhere", "school1/room1/pc01"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("The directory refused to delete " + dn("cn=guarded") +
                       ": 50 insufficientAccessRights: Insufficient access"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("The directory refused to delete " + dn("cn=hub") + ": 66 notAllowedOnNonLeaf: "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; server message: '"), std::string::npos) << r.err;
  EXPECT_EQ(computers(), without(before, {"cn=solo", "cn=pc01,ou=room1,ou=school1"}));
  const std::string report = "Exception: The directory refused to delete 2 entries: '" + dn("cn=guarded") +
                             "', '" + dn("cn=hub") + "'\n";
  // The min keeps the start position from wrapping below zero when the output is shorter than the
  // report. substr would then throw; this way the comparison simply fails and prints the output.
  EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), report.size())), report) << r.err;
}

// A person and a computer of one name: with the computer filter configured,
// only the computer is found and deleted, the filter written with or
// without its parentheses; without it, both are found and nothing is deleted.
TEST_F(DeletionTest, OnlyComputersAreDeletedWhenTheComputerFilterIsSet) {
  const std::string warning =
      "directory -> search_query_computers is not set: the computers to delete are searched by their cn alone, so "
      "an entry of any kind (a user, a group) that has the name may be deleted";
  const std::string person = dn("cn=kiosk,ou=people");
  const std::string computer = dn("cn=kiosk,ou=room1,ou=school1");
  computerQuery = "(objectClass=computer)";
  auto r = run({"kiosk"}, {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Would delete " + computer + " from directory.\n");
  EXPECT_EQ(r.err.find(warning), std::string::npos) << r.err;

  // The same filter without parentheses and with blanks around it, which the quotes in the
  // configuration preserve. This run really deletes, and does so with paging on.
  computerQuery = " objectClass=computer ";
  pageSize = "1";
  r = run({"kiosk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(logged(r.err, "Deleting kiosk (" + computer + ")..."), std::string::npos) << r.err;
  EXPECT_EQ(entries("(cn=kiosk)"), std::set<std::string>{person});

  // Puts back the computer deleted by the previous run, since the next one needs two entries of
  // the same name.
  directory().modify("dn: " + computer + "\nobjectClass: computer\ncn: kiosk\n");
  computerQuery.clear();
  r = run({"kiosk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  EXPECT_NE(logged(r.err, "Client id not unique! Skiping kiosk..."), std::string::npos) << r.err;
  EXPECT_EQ(entries("(cn=kiosk)"), (std::set<std::string>{person, computer}));
}

// A paged search meets the reference below the base (as Active Directory
// returns them at the domain root): it is no match, with or without containers.
TEST_F(DeletionTest, ReferencesAreNoMatches) {
  pageSize = "1";
  computerQuery = "(objectClass=computer)";
  const auto before = computers();
  const auto r = run({"solo", "school1/room1/pc01"}, {"--dry-run"});
  // If the reference counted as a match, "solo" would have two and be skipped as not unique.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Would delete " + dn("cn=solo") + " from directory.\nWould delete " +
                       dn("cn=pc01,ou=room1,ou=school1") + " from directory.\n");
  EXPECT_EQ(computers(), before);
}

// The value comes from the configuration, so run(), which adds the flag, is not used. "solo" names
// an existing computer: were the text accepted as a path, the comparison at the end would show the
// loss.
TEST_F(DeletionTest, AConfiguredTextInPlaceOfAListDeletesNothing) {
  const auto before = computers();
  const std::string config = configuration("delete_clients: solo\n");
  const auto r = test::runProgram({program, "--config", config, "--log-file", dir + "/run.log"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("TypeError: 'delete_clients' must be a list of client paths"), std::string::npos) << r.err;
  EXPECT_EQ(computers(), before);
}

}  // namespace
}  // namespace vdc
