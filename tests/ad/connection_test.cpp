// Connecting and binding to Active Directory: TLS, StartTLS, the refused
// plain bind, the three forms of the bind name, and paging.
#include <gtest/gtest.h>

#include "ad/ad_run.h"

namespace vdc::test {
namespace {

// One row of the table below. With user and password both empty, runAgainstDomain fills in the
// reader account; expected is looked for in standard output and standard error together.
struct ConnectionCase {
  const char* name;
  std::string address;
  std::string user;  // empty: the reader
  std::string password;
  std::string connectionOptions;  // empty: verified with the test CA
  int status;
  std::string expected;  // a text of the output
};

// The unit holds a single computer with a host name, so "matched 1 elements" shows that the bind
// and the search both worked. The failing rows expect exit status 1 and a text that names the
// cause, so that a failure of another kind does not pass.
TEST(AdConnection, AddressesTlsAndBindNames) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Connection", "dn: CN=PC-C1,{unit}\nobjectClass: computer\nsAMAccountName: PC-C1$\n"
                                    "userAccountControl: 4096\ndNSHostName: pc-c1.example.test\n");
  const std::string verified = "{verify: " + dc.caFile + "}";
  const std::string matched = "The current settings matched 1 elements.";
  const std::vector<ConnectionCase> cases = {
      {"LDAP over TLS, the test CA", dc.ldapsUrl, "", "", "", 0, matched},
      {"LDAP over TLS, another CA", dc.ldapsUrl, "", "", "{verify: " + dc.otherCaFile + "}", 1, "certificate"},
      // libldap checks "localhost" against the machine's own name, which the certificate does not hold.
      {"LDAP over TLS, a name the certificate lacks", "ldaps://localhost", "", "", "", 1, "certificate"},
      {"StartTLS", dc.ldapUrl, "", "", "{start_tls: true, verify: " + dc.caFile + "}", 0, matched},
      {"plain LDAP", dc.ldapUrl, "", "", "{start_tls: false}", 1, "strongerAuthRequired"},
      {"user principal name", dc.ldapsUrl, dc.adminPrincipal, dc.adminPassword, "", 0, matched},
      {"distinguished name", dc.ldapsUrl, dc.adminDn, dc.adminPassword, "", 0, matched},
      {"down-level logon name", dc.ldapsUrl, dc.adminDownLevel, dc.adminPassword, "", 0, matched},
      {"wrong password", dc.ldapsUrl, dc.readerDn, "not-the-password", "", 1, "invalidCredentials"},
  };
  for (const ConnectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    AdRunConfig config{.address = c.address, .user = c.user, .password = c.password, .searchBase = unit.dn};
    // A row's own options replace the default as a whole, which is why the StartTLS row names the
    // CA file again.
    config.connectionOptions = c.connectionOptions.empty() ? verified : c.connectionOptions;
    const ProcessResult result = runAgainstDomain(dc, config, nullptr, {"--check-directory"});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_NE((result.out + result.err).find(c.expected), std::string::npos) << result.out << result.err;
    // Both real passwords are looked for in every row, whichever account it uses, since failure
    // messages must not show them either.
    for (const std::string& secret : {dc.adminPassword, dc.readerPassword})
      EXPECT_EQ((result.out + result.err).find(secret), std::string::npos);
  }
}

// The layout's ten computers need four pages at a limit of 3 (3 + 3 + 3 + 1), so a search that
// stopped after the first page would report 3. The limits 500 and 0 have to give the same total.
TEST(AdConnection, PagedSearchReadsEveryPage) {
  SambaDomain& dc = SambaDomain::shared();
  TestUnit unit(dc, "T-Paging", schoolLayout());
  for (const char* options : {"{paged_search_limit: 3}", "{paged_search_limit: 500}", "{paged_search_limit: 0}"}) {
    SCOPED_TRACE(options);
    AdRunConfig config{.searchBase = unit.dn};
    // Position 1 is just behind the opening brace, so the first text becomes "{verify: <CA file>,
    // paged_search_limit: 3}".
    config.connectionOptions = std::string(options).insert(1, "verify: " + dc.caFile + ", ");
    const ProcessResult result = runAgainstDomain(dc, config, nullptr, {"--check-directory"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("matched " + std::to_string(schoolLayoutComputers()) + " elements"), std::string::npos)
        << result.err;
  }
}

}  // namespace
}  // namespace vdc::test
