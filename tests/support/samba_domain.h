// A throwaway Active Directory domain for tests: Samba 4 as a domain
// controller, provisioned in a temporary folder and run as a child process
// on 127.0.0.1 (ports 389 and 636, which Samba cannot move).
//
//   auto& dc = vdc::test::SambaDomain::shared();   // provisions on first use (~40 s)
//   dc.add(ldif);  ... connect to dc.ldapsUrl as dc.readerDn with dc.caFile ...
//
// Provisioning is slow: one domain per test program, shared by its tests,
// each of which works below an OU of its own. A lock file keeps two test
// programs from running a domain controller at the same time. Samba runs in a
// process group of its own, stopped through its pid when the program's tests
// are over (and sent SIGTERM when the test program dies).
//
// As in Active Directory: simple binds over plain LDAP are refused (8
// strongerAuthRequired), StartTLS and LDAP over TLS work with a certificate of
// the fixture's test CA for 127.0.0.1 and localhost, searches from the
// domain root return continuation references, and the administrator binds as
// "Administrator@EXAMPLE.TEST", as its DN or as "EXAMPLE\Administrator".
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace vdc::test {

class SambaDomain {
 public:
  /// The domain of this test program, provisioned and started on first use;
  /// stopped after the last test. Fails (std::runtime_error) with Samba's
  /// output when it does not come up.
  static SambaDomain& shared();

  ~SambaDomain();
  SambaDomain(const SambaDomain&) = delete;
  SambaDomain& operator=(const SambaDomain&) = delete;

  /// Applies LDIF as the administrator over LDAP over TLS; records without
  /// a "changetype:" line are added. Fails with ldapmodify's output.
  void modify(const std::string& ldif) const;
  /// Deletes an entry and everything below it; nothing when it is gone already.
  void removeTree(const std::string& dn) const;
  /// Whether the entry exists (read as the administrator).
  bool exists(const std::string& dn) const;
  /// Stops the domain controller now.
  void stop();

  /// An "add" record of an OU below `parentDn` ("OU=<name>,<parent>") with a
  /// description; `name` is written as the RDN value, escapes included.
  static std::string ouLdif(const std::string& name, const std::string& parentDn, const std::string& description);
  /// An "add" record of an enabled computer account "CN=<name>,<parentDn>"
  /// (userAccountControl 4096, a password set, as samba-tool's
  /// --prepare-oldjoin makes it), followed by `extraLines` ("name: value\n").
  static std::string computerLdif(const std::string& name, const std::string& parentDn,
                                  const std::string& extraLines = "");
  /// The value of unicodePwd for a password (base64 of the quoted text in UTF-16LE).
  static std::string unicodePwd(const std::string& password);

  std::string host = "127.0.0.1";
  std::string ldapUrl = "ldap://127.0.0.1";
  std::string ldapsUrl = "ldaps://127.0.0.1";
  std::string realm = "EXAMPLE.TEST";
  std::string base = "DC=example,DC=test";
  std::string adminDn = "CN=Administrator,CN=Users,DC=example,DC=test";
  std::string adminPrincipal = "Administrator@EXAMPLE.TEST";
  std::string adminDownLevel = "EXAMPLE\\Administrator";
  std::string adminPassword = "Adm1n-Secret-9q";
  /// A user of the domain without rights of its own: reads, as a bind
  /// account should; deletes nothing.
  std::string readerDn = "CN=vesk-reader,CN=Users,DC=example,DC=test";
  std::string readerPassword = "Re4der-Secret-7w";
  std::string caFile;       // the CA that issued the server certificate
  std::string otherCaFile;  // an unrelated CA
  std::string dir;          // the temporary folder: certificates, configuration, databases, log
  std::string config;       // the smb.conf in use
  pid_t pid = -1;

 private:
  SambaDomain() = default;
  static std::unique_ptr<SambaDomain> start();
  void waitUntilServing();
  int lockFd_ = -1;
};

}  // namespace vdc::test
