// A throwaway OpenLDAP server for tests: a real slapd started as a child
// process on 127.0.0.1 from a generated configuration in a temporary folder.
//
//   auto slapd = vdc::test::SlapdFixture::start(ldifText);
//   ... connect to slapd->url as slapd->userDn / slapd->userPassword ...
//
// The directory holds the suffix entry `base` (dc=example,dc=org) and three
// accounts; the given LDIF is loaded below it with slapadd before the server
// starts, so it must not contain the suffix entry itself. Schemas: core,
// cosine, nis, inetorgperson and tests/support/ldap/vdc.schema (the
// `computer` class with objectCategory, ipHostNumber, macAddress,
// inventoryNumber, oneTimePassword, objectGUID, dNSHostName;
// `ucsschoolOrganizationalUnit` (auxiliary, displayName); `univentionGroup`
// (structural, cn, uniqueMember, description)). Every account may read
// everything; only the rootdn may write, unless `extraAccess` says otherwise.
//
// With TLS (the default) the server offers StartTLS on `url` and LDAP over TLS
// on `ldapsUrl` (port 7636 when it is free), with a certificate for 127.0.0.1
// and localhost (`certificateNames` says otherwise) issued by the CA in `caFile`. `otherCaFile` is a CA that did
// not issue it. Connect to 127.0.0.1: libldap checks the name "localhost"
// against the machine's own host name, which the certificate does not hold.
//
// Starting takes a few tenths of a second: start one instance per test program
// (a gtest Environment or a function-local static) and share it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace vdc::test {

struct SlapdOptions {
  /// Without TLS the server has no certificate: StartTLS is refused and there
  /// is no ldaps listener.
  bool tls = true;
  /// The size limit of the `limited` account (other accounts have none).
  int limitedSizeLimit = 3;
  /// slapd.conf "access" lines tried before the rule that lets every account
  /// read (passwords stay unreadable whatever they say). Empty: none.
  std::string extraAccess{};
  /// The names the server certificate is issued for (its subjectAltName).
  std::string certificateNames = "IP:127.0.0.1,DNS:localhost";
  /// With TLS: listen for LDAP over TLS on 7636 when it is free. False: on
  /// another free port, never 636 or 7636, where only the address tells a
  /// client to speak TLS.
  bool usualLdapsPort = true;
};

class SlapdFixture {
 public:
  /// Starts a server holding `ldif` below the suffix. Fails (std::runtime_error)
  /// with slapd's output when it does not come up.
  static std::unique_ptr<SlapdFixture> start(const std::string& ldif, const SlapdOptions& options = {});

  /// Stops the server (SIGTERM, then waits for it).
  ~SlapdFixture();
  SlapdFixture(const SlapdFixture&) = delete;
  SlapdFixture& operator=(const SlapdFixture&) = delete;

  /// Applies LDIF as the rootdn with ldapmodify; records without a
  /// "changetype:" line are added. Fails with ldapmodify's output.
  void modify(const std::string& ldif) const;
  /// Stops the server now; the destructor then does nothing.
  void stop();

  std::string url;       // ldap://127.0.0.1:<port>
  std::string ldapsUrl;  // ldaps://127.0.0.1:<ldapsPort>; empty without TLS
  int port = 0;
  int ldapsPort = 0;     // 0 without TLS
  std::string host = "127.0.0.1";
  std::string base = "dc=example,dc=org";
  std::string rootDn = "cn=admin,dc=example,dc=org";
  std::string rootPassword = "admin-secret";
  std::string userDn = "cn=reader,dc=example,dc=org";  // no size limit
  std::string userPassword = "reader-secret";
  std::string limitedDn = "cn=limited,dc=example,dc=org";  // size limit from the options
  std::string limitedPassword = "limited-secret";
  std::string caFile;       // CA that issued the server certificate
  std::string otherCaFile;  // an unrelated CA
  std::string dir;          // the server's temporary folder (configuration, database, log)
  pid_t pid = -1;

 private:
  SlapdFixture() = default;
};

/// A port on 127.0.0.1 that nothing listens on right now.
int freeLocalPort();
/// Whether a port of 127.0.0.1 could be bound now.
bool portFree(int port);
/// Whether something accepts connections on a port of 127.0.0.1.
bool accepts(int port);

}  // namespace vdc::test
