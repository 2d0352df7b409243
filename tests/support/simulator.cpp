/*
 * Runs the simulator as a child process and gives tests a handle on it. The constructor writes the
 * initial state to a scratch file, forks, and blocks until the child prints one line of JSON with
 * its ports; the addresses are built from that line. After that, queries and changes go through
 * control(), which opens a new connection for each call. Certificates for HTTPS are shared by the
 * fixtures of a process, while the scratch folder belongs to one fixture. The destructor stops and
 * reaps the child before it removes that folder.
 */
#include "support/simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/json.h"
#include "support/paths.h"

namespace vdc::test {

namespace {

// A scratch folder removed with its owner (the shared temp-dir helper cleans
// up only at exit, and the simulator's files need not live that long).
std::string newScratchDir(const char* prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in place, so the buffer must be writable and holds the real
  // folder name afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void runOpenssl(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/openssl");
  const ProcessResult r = runProgram(args);
  if (r.status != 0) throw std::runtime_error("openssl could not make a test certificate: " + r.err);
}

// "openssl req" with a new, unencrypted P-256 key.
void opensslRequestWithNewKey(std::vector<std::string> args) {
  // These go in front of the caller's arguments, and runOpenssl then puts the program in front of
  // both: "/usr/bin/openssl req -newkey ... -nodes -x509 ...".
  args.insert(args.begin(), {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"});
  runOpenssl(args);
}

// A certificate for 127.0.0.1 and localhost: self-signed, or issued by a
// private CA as an organisation's own CA would (the server certificate is
// then no CA itself). Made once per test process, on first use.
struct Certificate {
  // The order of these fields matters: members are initialised as declared, cert and key are built
  // from dir, and ca starts as a copy of cert.
  std::string dir;
  std::string cert;
  std::string key;
  std::string ca;  // the file that vouches for cert

  explicit Certificate(bool issuedByPrivateCa)
      : dir(newScratchDir("vdc-sim-cert")), cert(dir + "/cert.pem"), key(dir + "/key.pem"), ca(cert) {
    const std::string names = "subjectAltName=IP:127.0.0.1,DNS:localhost";
    if (!issuedByPrivateCa) {
      opensslRequestWithNewKey(
          {"-x509", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", names});
      return;
    }
    // From here on the vouching file differs from the certificate. The CA must exist before it can
    // sign, so the order is CA, then request, then signature.
    ca = dir + "/ca.pem";
    const std::string caKey = dir + "/ca-key.pem";
    const std::string request = dir + "/cert.csr";
    const std::string extensions = dir + "/cert.ext";
    opensslRequestWithNewKey({"-x509", "-keyout", caKey, "-out", ca, "-days", "2", "-subj", "/CN=vdc test CA"});
    // Without -x509, "openssl req" writes a signing request instead of a finished certificate.
    opensslRequestWithNewKey({"-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"});
    // The extensions are given at signing time through this file, since the request carries none.
    // The temporary stream closes at the end of the statement, so openssl finds the text complete.
    std::ofstream(extensions) << "basicConstraints=CA:FALSE\n" << names << "\n";
    runOpenssl({"x509", "-req", "-in", request, "-CA", ca, "-CAkey", caKey, "-CAcreateserial", "-out", cert, "-days",
                "2", "-extfile", extensions});
  }
  ~Certificate() {
    // With an error code, remove_all reports a failed removal there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;
};

// Two separate statics, so a program that uses one kind never runs openssl for the other. The
// references stay valid until the process exits.
const Certificate& testCertificate(bool issuedByPrivateCa) {
  if (issuedByPrivateCa) {
    static const Certificate issued(true);
    return issued;
  }
  static const Certificate selfSigned(false);
  return selfSigned;
}

// Reads byte by byte, so nothing after the newline is taken from the pipe. The timeout covers the
// wait for each byte, not for the whole line. The newline is not returned.
std::string readLine(int fd, int timeoutMs) {
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) throw std::runtime_error("vesk-server-sim did not report its port");
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) throw std::runtime_error("vesk-server-sim ended before reporting its port");
    if (c == '\n') return line;
    line += c;
  }
}

}  // namespace

SimulatorFixture::SimulatorFixture() : SimulatorFixture(Options{}) {}

SimulatorFixture::SimulatorFixture(Options options) : options_(std::move(options)) {
  scratchDir_ = newScratchDir("vdc-sim");
  const std::string stateFile = scratchDir_ + "/state.json";
  std::ofstream(stateFile) << options_.initialState;
  std::vector<std::string> argv = {builtProgram("vesk-server-sim"), "--state", stateFile, "--username",
                                   options_.username, "--password", options_.password};
  if (options_.https) {
    const Certificate& c = testCertificate(options_.privateCa);
    // For a self-signed certificate this is the certificate itself, so a client can trust this one
    // file in both cases.
    certificateFile_ = c.ca;
    argv.insert(argv.end(), {"--https", "--cert", c.cert, "--key", c.key});
  }
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  // Taken before the fork, so that the child can tell whether its parent is still the same
  // process.
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // The simulator must not outlive a test process that crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would follow. The child then
    // has another parent, and ends here.
    if (getppid() != parent) _exit(1);
    // The child's standard output becomes the pipe, which is where the parent waits for the port
    // line.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // The pointers refer to the strings in argv, which must stay unchanged until execv. The list
    // must end with a null pointer.
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit skips the destructors of statics, which would otherwise
    // delete the certificate folders the parent still uses.
    _exit(127);
  }
  // The parent must give up its own write end, or readLine would not see the end of the pipe when
  // the child dies early.
  close(out[1]);
  std::string line;
  // The destructor does not run for an object whose constructor throws, so this path closes,
  // stops, reaps and removes by hand.
  try {
    line = readLine(out[0], 10000);
  } catch (...) {
    close(out[0]);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(scratchDir_, ec);
    throw;
  }
  close(out[0]);
  const Value ports = parseJson(line);
  port_ = static_cast<int>(ports["port"].asInt());
  controlPort_ = static_cast<int>(ports["control_port"].asInt());
  baseUrl_ = std::string(options_.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

SimulatorFixture::~SimulatorFixture() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(scratchDir_, ec);
}

Value SimulatorFixture::veskBranch(bool verifyCertificate) const {
  return Value::map({{"address", baseUrl_},
                     {"username", options_.username},
                     {"password", options_.password},
                     {"connection_options", Value::map({{"verify_certificate", verifyCertificate}})}});
}

std::string SimulatorFixture::control(const std::string& method, const std::string& path,
                                      const std::string& body) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(controlPort_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    throw std::runtime_error("cannot reach the simulator's control port");
  }
  // "Connection: close" asks the server to end the connection after its answer, so the loop below
  // can read to the end without parsing a length.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  // send may take only part of the data, so the loop goes on from what was sent. MSG_NOSIGNAL
  // turns a closed connection into an error instead of a SIGPIPE that would end the test.
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("sending to the simulator failed");
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  char buf[65536];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  close(fd);
  // The first blank line ends the headers, and its four characters are skipped to reach the body.
  // An empty answer has none and fails here.
  const auto headerEnd = response.find("\r\n\r\n");
  if (headerEnd == std::string::npos) throw std::runtime_error("bad answer from the simulator: " + response);
  const std::string statusLine = response.substr(0, response.find("\r\n"));
  const std::string payload = response.substr(headerEnd + 4);
  // The spaces keep the match to the status code, as in "HTTP/1.1 200 OK". Any other status
  // becomes an exception that carries the body.
  if (statusLine.find(" 200 ") == std::string::npos) {
    throw std::runtime_error(method + " " + path + " failed: " + statusLine + " " + payload);
  }
  return payload;
}

Value SimulatorFixture::requests() const { return parseJson(control("GET", "/_sim/requests")); }

Value SimulatorFixture::requestObjects() const {
  const Value records = requests();
  Value out = Value::newList();
  for (const Value& record : records.asList()) out.mutableList().push_back(record["request"]);
  return out;
}

void SimulatorFixture::clearRequests() { control("DELETE", "/_sim/requests"); }
Value SimulatorFixture::state() const { return parseJson(control("GET", "/_sim/state")); }
void SimulatorFixture::setState(const Value& state) { control("POST", "/_sim/state", toJsonText(state)); }
void SimulatorFixture::setState(const std::string& jsonText) { control("POST", "/_sim/state", jsonText); }
void SimulatorFixture::reset() { control("POST", "/_sim/reset"); }
void SimulatorFixture::addFault(const Value& fault) { control("POST", "/_sim/fault", toJsonText(fault)); }
void SimulatorFixture::clearFaults() { control("DELETE", "/_sim/faults"); }

}  // namespace vdc::test
