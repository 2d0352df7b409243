/*
 * Provisions a Samba domain controller in a scratch folder, runs it as a child process and
 * administers it with the OpenLDAP command line tools. Start-up goes in a fixed order: lock, port
 * check, certificates, provisioning, configuration, server, readiness, reader account. Every
 * administrative call is a separate program run that binds over LDAPS and is judged by its exit
 * status. The static helpers build LDIF text that modify() can send.
 */
#include "support/samba_domain.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "support/background_program.h"
#include "support/server_tools.h"
#include "support/shared_fixture.h"
#include "support/paths.h"
#include "support/slapd_fixture.h"

namespace vdc::test {

namespace {

// A reference into the registered test environment: a domain assigned here is destroyed by that
// environment's TearDown.
std::unique_ptr<SambaDomain>& sharedSlot = newSharedFixture<SambaDomain>();

/// Only the services the tests use: no file server, DNS, Kerberos or replication.
std::string configuration(const SambaDomain& d) {
  // Must be the folder that start() gives to samba-tool as --targetdir, since Samba is to open the
  // databases provisioned there.
  const std::string dc = d.dir + "/dc";
  return "[global]\n"
         "\tnetbios name = DC1\n"
         "\trealm = EXAMPLE.TEST\n"
         "\tworkgroup = EXAMPLE\n"
         "\tserver role = active directory domain controller\n"
         "\tserver services = ldap\n"
         "\tinterfaces = lo\n"
         "\tbind interfaces only = yes\n"
         "\tidmap_ldb:use rfc2307 = yes\n"
         "\tprivate dir = " + dc + "/private\n"
         "\tstate directory = " + dc + "/state\n"
         "\tcache directory = " + dc + "/cache\n"
         "\tlock directory = " + dc + "\n"
         "\tpid directory = " + dc + "\n"
         "\tbinddns dir = " + dc + "/bind-dns\n"
         "\tlog file = " + d.dir + "/samba.log\n"
         "\ttls enabled = yes\n"
         "\ttls certfile = " + d.dir + "/server.pem\n"
         "\ttls keyfile = " + d.dir + "/server.key\n"
         "\ttls cafile = " + d.dir + "/ca.pem\n";
}

/// Waits for the lock that one domain controller at a time holds; the
/// descriptor keeps it until the process ends.
int takeLock() {
  // The path lies outside the domain's own folder so that every test program meets at the same
  // file. O_CLOEXEC keeps Samba from inheriting the descriptor, which would hold the lock after
  // this program has closed it.
  const std::string path = (std::filesystem::temp_directory_path() / "vdc-samba-domain.lock").string();
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  if (flock(fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path);
  return fd;
}

}  // namespace

SambaDomain& SambaDomain::shared() {
  auto& domain = sharedSlot;
  // When start() throws, the slot stays empty and the next call tries again.
  if (!domain) domain = start();
  return *domain;
}

std::unique_ptr<SambaDomain> SambaDomain::start() {
  std::unique_ptr<SambaDomain> d(new SambaDomain());
  // The lock comes before the port check: otherwise the domain of another test program would be
  // reported as a foreign server instead of being waited for.
  d->lockFd_ = takeLock();
  if (!portFree(389) || !portFree(636))
    throw std::runtime_error("ports 389/636 of 127.0.0.1 are taken: another directory server runs here");
  d->dir = makeTempDir("vdc-samba");
  makeTestCertificates(d->dir, "IP:127.0.0.1,DNS:localhost");
  d->caFile = d->dir + "/ca.pem";
  d->otherCaFile = d->dir + "/other-ca.pem";
  runChecked({findProgram("samba-tool"), "domain", "provision", "--targetdir=" + d->dir + "/dc",
              "--realm=" + d->realm, "--domain=EXAMPLE", "--server-role=dc", "--dns-backend=NONE",
              "--use-rfc2307", "--host-name=dc1", "--adminpass=" + d->adminPassword,
              "--option=interfaces = lo", "--option=bind interfaces only = yes"});
  std::filesystem::create_directories(d->dir + "/dc/cache");
  d->config = d->dir + "/smb.conf";
  writePrivateFile(d->config, configuration(*d));

  const std::string samba = findProgram("samba");
  const std::string out = d->dir + "/samba.out";
  // A group of its own, so that stopping it reaches any process it forks.
  const pid_t pid = startServer({samba, "-i", "-M", "single", "-s", d->config}, out, true);
  // Set before the wait, so that the destructor can stop the server if a later step throws.
  d->pid = pid;
  d->waitUntilServing();
  // Needs a serving domain, because the account is added over LDAPS. The double colon marks a
  // base64 value in LDIF.
  d->modify("dn: " + d->readerDn + "\nobjectClass: user\nsAMAccountName: vesk-reader\n"
            "userAccountControl: 66048\nunicodePwd:: " + unicodePwd(d->readerPassword) + "\n");
  return d;
}

// Tries every 100 ms for up to 90 seconds. Each round first checks that the process still lives,
// then that both ports accept, then that an anonymous LDAPS search succeeds, which also proves the
// certificate against the test CA.
void SambaDomain::waitUntilServing() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // waitpid has reaped the process, so its number may be reused; stop() must not signal it any
      // more.
      pid = -1;
      throw std::runtime_error("samba ended at start:\n" + readFile(dir + "/samba.out"));
    }
    if (accepts(389) && accepts(636)) {
      const ProcessResult probe =
          runProgram({findProgram("ldapsearch"), "-x", "-H", ldapsUrl, "-b", "", "-s", "base", "-LLL", "dn"},
                     {"LDAPTLS_CACERT=" + caFile});
      if (probe.status == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop();
  throw std::runtime_error("samba did not come up:\n" + readFile(dir + "/samba.out"));
}

// The server goes before the lock, so that the next program waiting for the lock does not find the
// ports still in use.
SambaDomain::~SambaDomain() {
  stop();
  if (lockFd_ >= 0) close(lockFd_);
}

void SambaDomain::stop() {
  if (pid <= 0) return;
  // A negative number addresses the whole process group, which startServer formed with the server
  // as its leader. It has 15 seconds to end before SIGKILL follows.
  kill(-pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Whatever else of its group is left (a forked helper) goes too.
  kill(-pid, SIGKILL);
  // Turns a second call, such as the destructor's after an explicit stop(), into a no-op.
  pid = -1;
}

void SambaDomain::modify(const std::string& ldif) const {
  // The tools read the password from a file through -y, which keeps it off their command lines.
  const std::string passwordFile = dir + "/adminpw";
  writePrivateFile(passwordFile, adminPassword);
  const ProcessResult result = runProgram(
      {findProgram("ldapmodify"), "-x", "-a", "-H", ldapsUrl, "-D", adminPrincipal, "-y", passwordFile},
      {"LDAPTLS_CACERT=" + caFile}, ldif);
  if (result.status != 0) throw std::runtime_error("ldapmodify failed:\n" + result.out + result.err + "\n" + ldif);
}

void SambaDomain::removeTree(const std::string& dn) const {
  const std::string passwordFile = dir + "/adminpw";
  writePrivateFile(passwordFile, adminPassword);
  const ProcessResult result =
      runProgram({findProgram("ldapdelete"), "-x", "-r", "-H", ldapsUrl, "-D", adminPrincipal, "-y", passwordFile, dn},
                 {"LDAPTLS_CACERT=" + caFile});
  // 32 noSuchObject: gone already.
  if (result.status != 0 && result.status != 32)
    throw std::runtime_error("ldapdelete failed:\n" + result.out + result.err);
}

// A base search for "1.1" asks for the entry without its attributes. Any status but 0 and 32
// throws, so a failed bind or connection is not mistaken for a missing entry.
bool SambaDomain::exists(const std::string& dn) const {
  const std::string passwordFile = dir + "/adminpw";
  writePrivateFile(passwordFile, adminPassword);
  const ProcessResult result = runProgram({findProgram("ldapsearch"), "-x", "-LLL", "-H", ldapsUrl, "-D",
                                           adminPrincipal, "-y", passwordFile, "-s", "base", "-b", dn, "1.1"},
                                          {"LDAPTLS_CACERT=" + caFile});
  if (result.status == 0) return true;
  if (result.status == 32) return false;  // noSuchObject
  throw std::runtime_error("ldapsearch failed:\n" + result.out + result.err);
}

std::string SambaDomain::ouLdif(const std::string& name, const std::string& parentDn,
                                const std::string& description) {
  std::string ldif = "dn: OU=" + name + "," + parentDn + "\nobjectClass: organizationalUnit\n";
  if (!description.empty()) ldif += "description: " + description + "\n";
  // The blank line ends the record, so that several can be joined into one modify() call.
  return ldif + "\n";
}

// The name "PC1" gives the account "PC1$" and the password "pc1-Secret-1". Each of the extra lines
// must end in a newline, or the last one uses up the newline meant for the blank line that ends
// the record.
std::string SambaDomain::computerLdif(const std::string& name, const std::string& parentDn,
                                      const std::string& extraLines) {
  return "dn: CN=" + name + "," + parentDn + "\nobjectClass: computer\nsAMAccountName: " + name +
         "$\nuserAccountControl: 4096\nunicodePwd:: " + unicodePwd(text::lower(name) + "-Secret-1") + "\n" +
         extraLines + "\n";
}

// The quotes are part of the encoded value. The password ab becomes the four characters "ab" with
// its quotes, then eight bytes (22 00 61 00 62 00 22 00), then IgBhAGIAIgA= in base64.
std::string SambaDomain::unicodePwd(const std::string& password) {
  std::string utf16;
  for (char c : "\"" + password + "\"") {
    utf16 += c;  // the test passwords are ASCII
    utf16 += '\0';
  }
  return text::base64(utf16);
}

}  // namespace vdc::test
