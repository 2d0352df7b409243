// Address rules and TLS settings of getServer; no server needed.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/ldap/connection.h"
#include "test_directory.h"

namespace vdc::ldap {
namespace {

struct AddressCase {
  std::string address;
  Value options;
  // With a usable port this is the bare host in lower case, without user, brackets or path.
  // Without one it is the whole address, scheme and path included, so code that reads `address`
  // must not take it for a plain host name.
  std::string host;
  // Empty when the address names no port, and also when it names port 0.
  std::optional<int> port;
  bool tls;
  std::string uri;
};

TEST(GetServer, AddressForms) {
  const Value none = Value::newMap();
  const Value ssl = Value::map({{"ssl", true}});
  const std::vector<AddressCase> cases = {
      // Without a scheme "ldap://" is put in front; without a port `ssl` decides.
      {"dc1", none, "ldap://dc1", std::nullopt, false, "ldap://dc1"},
      {"dc1", ssl, "ldap://dc1", std::nullopt, true, "ldaps://dc1"},
      {"dc1:389", none, "dc1", 389, false, "ldap://dc1:389"},
      // Ports 636 and 7636 mean TLS; on any port the scheme ldaps or `ssl` does too.
      {"ldap://dc1:636", none, "dc1", 636, true, "ldaps://dc1:636"},
      {"ldap://dc1:7636", none, "dc1", 7636, true, "ldaps://dc1:7636"},
      {"ldap://dc1:636", Value::map({{"ssl", "false"}}), "dc1", 636, true, "ldaps://dc1:636"},
      {"ldap://dc1:3269", none, "dc1", 3269, false, "ldap://dc1:3269"},
      {"ldaps://dc1:3269", none, "dc1", 3269, true, "ldaps://dc1:3269"},
      {"LDAPS://dc1:10636", none, "dc1", 10636, true, "ldaps://dc1:10636"},
      {"ldap://dc1:10636", ssl, "dc1", 10636, true, "ldaps://dc1:10636"},
      {"ldap://dc1:10636", Value::map({{"ssl", "no"}}), "dc1", 10636, false, "ldap://dc1:10636"},
      {"ldaps://dc1:389", ssl, "dc1", 389, true, "ldaps://dc1:389"},
      {"LDAP://DC1:389", none, "dc1", 389, false, "ldap://dc1:389"},
      {"ldap://[2001:DB8::1]:636", none, "2001:db8::1", 636, true, "ldaps://[2001:db8::1]:636"},
      {"ldap://reader@DC1.Example.org:389/dc=example?cn#x", none, "dc1.example.org", 389, false,
       "ldap://dc1.example.org:389"},
      // A port of 0 counts as none: the whole address goes on, scheme included.
      {"ldap://dc1:0", ssl, "ldap://dc1:0", std::nullopt, true, "ldaps://dc1:0"},
      // An "ldaps" scheme without a port reaches libldap as it is.
      {"ldaps://dc1", none, "ldaps://dc1", std::nullopt, true, "ldaps://dc1"},
      {"ldap://dc1/dc=example,dc=org", none, "ldap://dc1/dc=example,dc=org", std::nullopt, false, "ldap://dc1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address + " " + c.options.quotedText());
    const ServerDescription server = getServer(c.address, test::optionsOf(c.options));
    EXPECT_EQ(server.address, c.host);
    EXPECT_EQ(server.port, c.port);
    EXPECT_EQ(server.useSsl, c.tls);
    // The URI is rebuilt from the derived values, so its scheme follows `useSsl` instead of the
    // input, and an IPv6 host gets back the brackets that `address` has lost.
    EXPECT_EQ(server.uri(), c.uri);
  }
}

TEST(GetServer, WarnsOnlyWhenTheSchemeIsMissing) {
  test::RecordedLog log;
  getServer("dc1:389", test::optionsOf(Value::map({{"verify", false}})));
  EXPECT_EQ(log.at(logging::WARNING), std::vector<std::string>{"Directory address misses protocol, adding 'ldap://'."});
  // Index 1 is the TLS line, since the line about the split address is logged before it.
  EXPECT_EQ(log.at(logging::DEBUG)[1], "tls_configuration validation none");
  getServer("ldaps://dc1", test::optionsOf());
  // The recorder still holds the warning of the first call, so a count of one shows that the
  // second call added none.
  EXPECT_EQ(log.at(logging::WARNING).size(), 1u);
}

TEST(GetServer, DebugLinesShowTheSplitAndTheTlsSettings) {
  struct Case {
    std::string address;
    Value options;
    std::string split;
    std::string tls;
  };
  const std::vector<Case> cases = {
      {"dc1", Value::newMap(),
       "Splitted 'ldap://dc1' to {'scheme': 'ldap', 'netloc': 'dc1', 'path': '', 'query': '', 'fragment': ''}",
       "tls_configuration validation required, default certificate authorities"},
      {"LDAP://reader@DC1:636/dc=x?cn#f", Value::map({{"verify", "/etc/ca.pem"}}),
       "Splitted 'LDAP://reader@DC1:636/dc=x?cn#f' to {'scheme': 'ldap', 'netloc': 'reader@DC1:636', "
       "'path': '/dc=x', 'query': 'cn', 'fragment': 'f'}",
       "tls_configuration validation required, CA file '/etc/ca.pem'"},
      {"ldap://[2001:db8::1]:389", Value::map({{"verify", false}}),
       "Splitted 'ldap://[2001:db8::1]:389' to {'scheme': 'ldap', 'netloc': '[2001:db8::1]:389', 'path': '', "
       "'query': '', 'fragment': ''}",
       "tls_configuration validation none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // A new recorder for each row lets the whole list be compared, which also proves that no third
    // debug line is logged.
    test::RecordedLog log;
    getServer(c.address, test::optionsOf(c.options));
    EXPECT_EQ(log.at(logging::DEBUG), (std::vector<std::string>{c.split, c.tls}));
  }
}

// The failure comes out of `getServer` itself, before a connection object exists. A port of digits
// too long for a 64-bit integer must still give the range message, whereas "-1" counts as text
// that is no number.
TEST(GetServer, BadPortsFailBeforeAnyConnection) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ldap://dc1:65536", "Port out of range 0-65535"},
      {"ldap://dc1:99999999999999999999", "Port out of range 0-65535"},
      {"ldap://dc1:abc", "Port could not be cast to integer value as 'abc'"},
      {"ldap://dc1:-1", "Port could not be cast to integer value as '-1'"},
      {"ldap://:389", "The directory address 'ldap://:389' names no host."},
  };
  for (const auto& [address, message] : cases) {
    SCOPED_TRACE(address);
    try {
      getServer(address, test::optionsOf());
      // Reached when `getServer` accepts a bad address. This macro records the failure without
      // leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "no failure";
    } catch (const ValueFailure& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

// `verify` is read by its truth value. A non-empty string turns validation on and names the CA
// file; false, "", 0 and null turn it off. A missing key differs from a null one: the empty map
// validates, `verify` set to null does not.
TEST(GetServer, TlsSettingsFromVerify) {
  struct Case {
    Value options;
    bool validate;
    std::string caFile;
  };
  const std::vector<Case> cases = {
      {Value::newMap(), true, ""},
      {Value(), true, ""},  // no connection options at all
      {Value::map({{"verify", true}}), true, ""},
      {Value::map({{"verify", "/etc/ssl/ca.pem"}}), true, "/etc/ssl/ca.pem"},
      {Value::map({{"verify", false}}), false, ""},
      {Value::map({{"verify", ""}}), false, ""},
      {Value::map({{"verify", 0}}), false, ""},
      {Value::map({{"verify", Value()}}), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.quotedText());
    // The address asks for no TLS by itself, yet the certificate settings must be filled in, so
    // they don't depend on `useSsl`.
    const ServerDescription server = getServer("ldap://dc1:389", test::optionsOf(c.options));
    EXPECT_EQ(server.validateCertificate, c.validate);
    EXPECT_EQ(server.caFile, c.caFile);
  }
}

}  // namespace
}  // namespace vdc::ldap
