/*
 * Builds a complete slapd installation in a temporary folder, starts it and waits until it really
 * answers. start() writes certificates, configuration and data, loads the data offline with
 * slapadd, and only then launches the server, trying new ports when the process exits early. The
 * recorded pid ties the object to its child: stop() and the destructor act on it, and -1 means
 * there is nothing to stop. modify() works on the running server through ldapmodify.
 */
#include "support/slapd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/background_program.h"
#include "support/server_tools.h"
#include "support/paths.h"

namespace vdc::test {

namespace {

// oddLdapsPort leaves this number out, so a test that asks for an unusual port cannot get it by
// chance.
constexpr int kPreferredLdapsPort = 7636;

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// The text depends on its order: what follows "database mdb" applies to that database. slapd uses
// the first access rule that matches, so the password rule stands before extraAccess and the
// general read rule last. extraAccess is inserted as it is, so each of its lines needs its own
// newline.
std::string configuration(const SlapdFixture& f, const SlapdOptions& options) {
  const std::string schemaDir = std::string(VDC_SOURCE_DIR) + "/tests/support/ldap";
  std::ostringstream c;
  for (const char* name : {"core", "cosine", "nis", "inetorgperson"})
    c << "include /etc/ldap/schema/" << name << ".schema\n";
  c << "include " << schemaDir << "/vdc.schema\n"
    << "pidfile " << f.dir << "/slapd.pid\n"
    << "argsfile " << f.dir << "/slapd.args\n"
    << "modulepath /usr/lib/ldap\n"
    << "moduleload back_mdb\n";
  if (options.tls) {
    c << "TLSCACertificateFile " << f.dir << "/ca.pem\n"
      << "TLSCertificateFile " << f.dir << "/server.pem\n"
      << "TLSCertificateKeyFile " << f.dir << "/server.key\n";
  }
  c << "database mdb\n"
    << "maxsize 1073741824\n"
    << "suffix \"" << f.base << "\"\n"
    << "rootdn \"" << f.rootDn << "\"\n"
    << "rootpw " << f.rootPassword << "\n"
    << "directory " << f.dir << "/db\n"
    << "index objectClass,cn eq\n"
    // slapd's default limit of 500 entries would cut every larger search short.
    << "sizelimit unlimited\n"
    << "limits dn.exact=\"" << f.limitedDn << "\" size=" << options.limitedSizeLimit << "\n"
    << "access to attrs=userPassword by anonymous auth by * none\n"
    << options.extraAccess << "access to * by * read\n";
  return c.str();
}



/// A free port other than the two that libldap-based clients take for LDAP over TLS.
int oddLdapsPort() {
  for (;;) {
    const int port = freeLocalPort();
    if (port != 636 && port != kPreferredLdapsPort) return port;
  }
}

}  // namespace

// SO_REUSEADDR as the servers set it, so connections in TIME_WAIT do not count as taken.
bool portFree(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in addr = loopback(port);
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

bool accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopback(port);
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

int freeLocalPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  // Port 0 lets the kernel choose a free port, and getsockname then reads the choice back into
  // addr.
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("no free port");
  }
  // Closing gives the port up again so that the caller can bind it. Nothing reserves it in
  // between.
  close(fd);
  return ntohs(addr.sin_port);
}

std::unique_ptr<SlapdFixture> SlapdFixture::start(const std::string& ldif, const SlapdOptions& options) {
  // The constructor is private, so make_unique cannot call it. Holding the object from the start
  // means an exception below still runs the destructor, and with it stop().
  std::unique_ptr<SlapdFixture> f(new SlapdFixture());
  f->dir = makeTempDir("vdc-slapd");
  std::filesystem::create_directory(f->dir + "/db");
  if (options.tls) {
    makeTestCertificates(f->dir, options.certificateNames);
    f->caFile = f->dir + "/ca.pem";
    f->otherCaFile = f->dir + "/other-ca.pem";
  }
  const std::string conf = f->dir + "/slapd.conf";
  writePrivateFile(conf, configuration(*f, options));
  // The base entries come first because slapadd adds entries in file order and a parent must
  // precede its children.
  const std::string baseLdif = readFile(std::string(VDC_SOURCE_DIR) + "/tests/support/ldap/base.ldif");
  writePrivateFile(f->dir + "/data.ldif", baseLdif + "\n" + ldif + "\n");
  // slapadd writes the database files directly, so it has to finish before slapd opens them.
  runChecked({findProgram("slapadd"), "-q", "-f", conf, "-l", f->dir + "/data.ldif"});

  const std::string slapd = findProgram("slapd");
  const std::string log = f->dir + "/slapd.log";
  // Ports are chosen before slapd binds them, so another process may take one
  // in between; slapd then exits at once and we try other ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    f->port = freeLocalPort();
    f->ldapsPort = 0;
    std::string listeners = "ldap://127.0.0.1:" + std::to_string(f->port) + "/";
    if (options.tls) {
      // The usual port is tried on the first attempt only. If slapd exits then, perhaps because
      // the port was taken after the check, later attempts use random ports.
      f->ldapsPort = (options.usualLdapsPort && attempt == 0 && portFree(kPreferredLdapsPort)) ? kPreferredLdapsPort
                                                                                                 : oddLdapsPort();
      listeners += " ldaps://127.0.0.1:" + std::to_string(f->ldapsPort) + "/";
    }
    const pid_t pid = startServer({slapd, "-f", conf, "-h", listeners, "-d", "0"}, log, false);
    // Stored at once, so that a throw while waiting still leaves the destructor a process to stop.
    f->pid = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool exited = false;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      // With WNOHANG the call returns 0 while slapd runs, and its pid once it has ended and been
      // reaped.
      if (waitpid(pid, &status, WNOHANG) == pid) {
        exited = true;
        break;
      }
      // slapd writes its pid file once every listener is bound: before that a
      // port may answer for another server that holds it.
      if (readFile(f->dir + "/slapd.pid").find(std::to_string(pid)) == 0 && accepts(f->port) &&
          (f->ldapsPort == 0 || accepts(f->ldapsPort))) {
        f->url = "ldap://127.0.0.1:" + std::to_string(f->port);
        if (f->ldapsPort) f->ldapsUrl = "ldaps://127.0.0.1:" + std::to_string(f->ldapsPort);
        return f;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Still running after 15 seconds is not a port conflict, so other ports are not tried.
    if (!exited) {
      f->stop();
      throw std::runtime_error("slapd did not come up:\n" + readFile(log));
    }
    // The child is already reaped and its number may be used again, so stop() must not signal it.
    f->pid = -1;
  }
  throw std::runtime_error("slapd did not start:\n" + readFile(log));
}

SlapdFixture::~SlapdFixture() { stop(); }

void SlapdFixture::stop() {
  // Makes a second call harmless. It also keeps -1 away from kill, where it would mean every
  // process the user may signal.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    // After ten seconds SIGTERM is given up for SIGKILL, which cannot be ignored, so the blocking
    // wait that follows can finish.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid = -1;
}

void SlapdFixture::modify(const std::string& ldif) const {
  const std::string passwordFile = dir + "/rootpw";
  // ldapmodify takes the whole file after -y as the password, so it is written without a final
  // newline.
  writePrivateFile(passwordFile, rootPassword);
  runChecked({findProgram("ldapmodify"), "-x", "-a", "-H", url, "-D", rootDn, "-y", passwordFile}, ldif);
}

}  // namespace vdc::test
