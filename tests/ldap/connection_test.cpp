// Opening, binding, TLS and closing against the real slapd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/ldap/certificate_check.h"
#include "directoryconnector/ldap/connection.h"
#include "support/background_program.h"
#include "support/interrupted_child.h"
#include "support/loopback_server.h"
#include "test_directory.h"

namespace vdc::ldap {
namespace {

using test::testDirectory;

/// The failure message of `open`, or "" when it succeeds.
template <typename F>
std::string failureOf(F&& open) {
  // A Failure is the one type turned into text here. An exception unrelated to it passes through
  // to the calling test, so an unexpected error can't be mistaken for a message under test.
  try {
    open();
  } catch (const Failure& e) {
    return e.what();
  }
  // The empty string stands for success, which is why tests compare with "" where a connection has
  // to work.
  return "";
}

/// A listening socket that never answers: the kernel completes the TCP
/// handshake, nobody ever reads or writes.
class SilentServer {
 public:
  SilentServer() {
    // The port in the address stays 0 from the empty initializer, so the kernel picks a free one
    // at bind. getsockname has to come after bind, because it reads the chosen port back into the
    // same structure.
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The backlog of 8 matters because no connection is ever accepted: clients stay in the
    // kernel's queue, and a test that connects several times to one instance needs room there for
    // all of them.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("silent server");
    // The kernel reports the port in network byte order, while callers build addresses from the
    // plain number.
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  int port_;
};

// Makes the three kinds of connection in turn, each in its own block so that it is closed before
// the next opens. One recorder spans all of them, so the log checks at the end cover the three
// together, including that the password was not logged by any.
TEST(DirectoryConnection, PlainStartTlsAndLdaps) {
  const auto& d = testDirectory();
  test::RecordedLog log;
  {
    auto plain = directoryConnection(d.url, d.userDn, d.userPassword, test::optionsOf(Value::map({{"start_tls", false}})));
    EXPECT_FALSE(plain->tlsActive());
    EXPECT_TRUE(plain->readOnly());
  }
  {
    auto startTls = test::connectReader();
    EXPECT_TRUE(startTls->tlsActive());
    EXPECT_NE(startTls->describe().find("StartTLS"), std::string::npos);
    // The description goes into messages and logs, so the bind password must not be part of it.
    EXPECT_EQ(startTls->describe().find(d.userPassword), std::string::npos);
  }
  {
    // On a TLS transport no StartTLS is tried (slapd would refuse a second TLS layer).
    auto ldaps = test::connectReaderLdaps();
    EXPECT_TRUE(ldaps->tlsActive());
    EXPECT_NE(ldaps->describe().find("TLS transport"), std::string::npos);
  }
  EXPECT_TRUE(log.mentions("Server: " + d.url + " - plain transport"));
  EXPECT_TRUE(log.mentions("Connection: " + d.url + " - StartTLS - user '" + d.userDn + "' - read-only"));
  EXPECT_FALSE(log.mentions(d.userPassword));
}

TEST(DirectoryConnection, RefusedCertificatesNameTheReason) {
  const auto& d = testDirectory();
  const auto& renamed = test::directoryForAnotherName();
  const std::string untrusted =
      "certificate not trusted: its issuer 'CN=vdc test CA' is not among the trusted certificate authorities";
  const std::string emptyCaFile = d.dir + "/empty-ca.pem";
  // The unnamed stream creates the file and closes it at the end of the statement, leaving a CA
  // file of zero bytes that exists but holds no certificate.
  std::ofstream{emptyCaFile};
  struct Case {
    // A reference, so the fixture behind it has to outlive the case list; both servers used here
    // are themselves held by reference from their accessors.
    const test::SlapdFixture& server;
    // Either a path, which names the CA file to check against, or true, which means the system's
    // authorities. That mix is why the field is a Value and not a string.
    Value verify;
    std::string reason;
  };
  const Case cases[] = {
      {d, d.otherCaFile, untrusted},
      {d, true, untrusted},  // the system's authorities do not know the test CA
      {d, emptyCaFile, "certificate not trusted: the CA file holds no certificate"},
      {renamed, renamed.caFile,
       "host name does not match the certificate: '127.0.0.1' is not among its names (DNS:directory.invalid)"},
  };
  for (const Case& c : cases) {
    const Value options = Value::map({{"verify", c.verify}});
    SCOPED_TRACE(options.quotedText());
    // The TLS settings are quoted in the failure text. Taking them from a description built with
    // the same options keeps the expected text in step with each case's verify value.
    const std::string tls = getServer(c.server.url, test::optionsOf(options)).describeTls();
    EXPECT_EQ(failureOf([&] { directoryConnection(c.server.url, c.server.userDn, c.server.userPassword, test::optionsOf(options)); }),
              "StartTLS failed: TLS handshake failed (" + tls + "): Connect error (-11); " + c.reason);
    const std::string ldaps = failureOf([&] { test::connectLdaps(c.server, options); });
    EXPECT_NE(ldaps.find(": TLS handshake failed (" + tls + "): Can't contact LDAP server (-1); " + c.reason),
              std::string::npos)
        << ldaps;
  }
  const Value unchecked = Value::map({{"verify", false}});
  EXPECT_EQ(failureOf([&] { test::connectReader(unchecked); }), "");
  EXPECT_EQ(failureOf([&] { test::connectReaderLdaps(unchecked); }), "");
}

// An openssl s_server on a free port of 127.0.0.1 with the certificate in
// `certificateFolder` (server.pem, server.key, ca.pem; the test directory's
// by default), listening once the constructor returns.
struct TlsPeer {
  int port = test::freeLocalPort();
  std::string folder;
  test::BackgroundProgram server;

  explicit TlsPeer(const std::vector<std::string>& options, std::string certificateFolder = testDirectory().dir)
      : folder(std::move(certificateFolder)),
        server(
            [&] {
              std::vector<std::string> argv{"/usr/bin/openssl", "s_server", "-accept",
                                            "127.0.0.1:" + std::to_string(port), "-cert", folder + "/server.pem",
                                            "-key", folder + "/server.key"};
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
            }(),
            true) {  // s_server ends its connection at the end of its input
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(static_cast<uint16_t>(port));
      const bool listening = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(fd);
      if (listening) break;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << server.errorOutput();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  /// The failure of a bind over ldaps:// to it.
  std::string refusal(bool checkCertificate = false) const {
    const auto& d = testDirectory();
    ServerDescription peer;
    peer.address = "127.0.0.1";
    peer.port = port;
    peer.useSsl = true;
    peer.validateCertificate = checkCertificate;
    peer.caFile = checkCertificate ? folder + "/ca.pem" : "";
    const Timeouts shortLimits{std::chrono::seconds(5), std::chrono::seconds(2)};
    return failureOf(
        [&] { openDirectoryConnection(peer, d.userDn, d.userPassword, test::optionsOf(), shortLimits); });
  }
};

// A server that offers only TLS 1.0 never gets the bind password: the
// handshake fails first.
TEST(DirectoryConnection, TlsBelow1_2IsRefused) {
  const TlsPeer tls10({"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  const std::string refused = tls10.refusal();
  EXPECT_NE(refused.find("Cannot connect to the directory at ldaps://127.0.0.1:" + std::to_string(tls10.port)),
            std::string::npos)
      << refused;
  EXPECT_EQ(tls10.server.output().find(testDirectory().userPassword), std::string::npos) << tls10.server.output();
}

// Suites without forward secrecy, or CBC with SHA-1, are refused, and the
// failure says that this is why.
TEST(DirectoryConnection, AServerOfferingOnlySuitesWithoutForwardSecrecyIsRefusedNamingTheCause) {
  // A static-RSA key exchange needs an RSA key; a self-signed certificate is its own CA.
  const std::string rsa = test::makeTempDir("vdc-rsa");
  const test::ProcessResult made = test::runProgram(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", rsa + "/server.key", "-out", rsa + "/server.pem"});
  ASSERT_EQ(made.status, 0) << made.err;
  std::filesystem::copy_file(rsa + "/server.pem", rsa + "/ca.pem");
  for (const bool checkCertificate : {false, true}) {
    SCOPED_TRACE(checkCertificate ? "certificate checked" : "certificate not checked");
    const TlsPeer aes128sha({"-tls1_2", "-cipher", "AES128-SHA"}, rsa);
    const std::string refused = aes128sha.refusal(checkCertificate);
    EXPECT_NE(refused.find("TLS handshake failed"), std::string::npos) << refused;
    EXPECT_NE(refused.find("the directory offers only TLS cipher suites without forward secrecy (static RSA key "
                           "exchange) or with CBC and SHA-1, which are refused"),
              std::string::npos)
        << refused;
    EXPECT_EQ(aes128sha.server.output().find(testDirectory().userPassword), std::string::npos);
  }
  // A handshake that fails for another reason does not blame the suites.
  const TlsPeer tls10({"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"});
  EXPECT_EQ(tls10.refusal().find("forward secrecy"), std::string::npos);
}

// What the priorities allow, as GnuTLS lists them (gnutls-cli --priority ... -l).
TEST(DirectoryConnection, TheTlsPrioritiesHoldNoStaticRsaNorCbcSha1Suite) {
  gnutls_priority_t priorities = nullptr;
  ASSERT_EQ(gnutls_priority_init(&priorities, TLS_PRIORITIES, nullptr), GNUTLS_E_SUCCESS);
  std::vector<std::string> suites;
  for (unsigned i = 0;; ++i) {
    unsigned index = 0;
    const int rc = gnutls_priority_get_cipher_suite_index(priorities, i, &index);
    if (rc == GNUTLS_E_REQUESTED_DATA_NOT_AVAILABLE) break;
    if (rc != GNUTLS_E_SUCCESS) continue;  // a suite of a protocol version that is left out
    gnutls_kx_algorithm_t kx;
    gnutls_cipher_algorithm_t cipher;
    gnutls_mac_algorithm_t mac;
    const char* name = gnutls_cipher_suite_info(index, nullptr, &kx, &cipher, &mac, nullptr);
    ASSERT_NE(name, nullptr);
    suites.push_back(name);
    EXPECT_NE(kx, GNUTLS_KX_RSA) << name;
    EXPECT_NE(mac, GNUTLS_MAC_SHA1) << name;
  }
  gnutls_priority_deinit(priorities);
  EXPECT_FALSE(suites.empty());
  const auto has = [&](const std::string& suite) { return std::find(suites.begin(), suites.end(), suite) != suites.end(); };
  EXPECT_TRUE(has("TLS_ECDHE_RSA_AES_128_GCM_SHA256")) << text::join(suites, ", ");
  EXPECT_TRUE(has("TLS_AES_128_GCM_SHA256")) << text::join(suites, ", ");
}

// The whole message is compared. It starts with the TLS setup and has no "StartTLS failed" or
// "Cannot connect" in front, which shows that the file is examined before the directory is
// contacted.
TEST(DirectoryConnection, UnusableCaFilesFailBeforeConnecting) {
  const auto& d = testDirectory();
  // Both pairs deduce to the same type, a string and a const char*, which the braced list needs in
  // order to be iterated. A folder is tried as well because it exists, so a mere test for
  // existence would let it through.
  for (const auto& [path, problem] : {std::pair{d.dir + "/no-such-ca.pem", "no such CA file"},
                                      std::pair{d.dir, "the CA file is a folder"}}) {
    EXPECT_EQ(failureOf([&] { test::connectReader(Value::map({{"verify", path}})); }),
              "Cannot set up TLS (validation required, CA file '" + path + "'): " + problem);
  }
}

TEST(DirectoryConnection, LocalhostIsCheckedAsTheMachinesName) {
  // libldap compares the certificate with this machine's name when the
  // address says localhost; the test certificate holds "localhost" only.
  const std::string machine = checkedHostName("localhost");
  // On such a machine the name checked would be the one the certificate holds, and there would be
  // no mismatch to report.
  if (machine == "localhost") GTEST_SKIP() << "this machine is called localhost";
  const auto& d = testDirectory();
  const std::string refused = failureOf([&] {
    directoryConnection("ldap://localhost:" + std::to_string(d.port), d.userDn, d.userPassword,
                        test::optionsOf(test::trustingOptions()));
  });
  EXPECT_NE(refused.find("; host name does not match the certificate: '" + machine +
                         "' (for 'localhost' libldap checks this machine's name) is not among its names "
                         "(IP:127.0.0.1, DNS:localhost)"),
            std::string::npos)
      << refused;
}

// Covers three refused binds over StartTLS. A wrong password and an unknown user give the same
// text, because the server answers both with result 49; the message can't be used to tell them
// apart.
TEST(DirectoryConnection, BindFailuresNameTheServersResult) {
  const auto& d = testDirectory();
  const std::string wrongPassword =
      failureOf([&] { directoryConnection(d.url, d.userDn, "wrong-password", test::optionsOf(test::trustingOptions())); });
  EXPECT_EQ(wrongPassword, "Connection failed: 49 invalidCredentials: Invalid credentials");

  const std::string unknownUser = failureOf(
      [&] { directoryConnection(d.url, "cn=nobody," + d.base, "some-password", test::optionsOf(test::trustingOptions())); });
  EXPECT_EQ(unknownUser, "Connection failed: 49 invalidCredentials: Invalid credentials");

  // A DN without a password is an unauthenticated bind, which slapd refuses.
  const std::string noPassword =
      failureOf([&] { directoryConnection(d.url, d.userDn, "", test::optionsOf(test::trustingOptions())); });
  // rfind with position 0 finds the text at the very start or not at all, so this is a prefix
  // test. The rest of the message is the server's own wording and is left open.
  EXPECT_EQ(noPassword.rfind("Connection failed: 53 unwillingToPerform: Server is unwilling to perform; "
                             "server message: 'unauthenticated bind",
                             0),
            0u)
      << noPassword;
}

// An ldaps:// address, or `ssl`, means TLS on any port: Active Directory's
// global catalog listens on 3269, other servers where their operator chose.
TEST(DirectoryConnection, TlsOnAPortOtherThan636And7636) {
  const auto& d = test::directoryWithOddLdapsPort();
  // A precondition of the test: on one of these two ports it would prove nothing about other
  // ports.
  ASSERT_NE(d.ldapsPort, 636);
  ASSERT_NE(d.ldapsPort, 7636);
  const std::string port = std::to_string(d.ldapsPort);
  // StartTLS is switched off, so TLS can come from the address or from ssl alone.
  const Value trusting = Value::map({{"verify", d.caFile}, {"start_tls", false}});
  Value withSsl = trusting.clone();
  withSsl.mutableMap().set("ssl", true);
  struct Case {
    std::string address;
    Value options;
  };
  for (const Case& c : {Case{"ldaps://127.0.0.1:" + port, trusting}, Case{"ldap://127.0.0.1:" + port, withSsl}}) {
    SCOPED_TRACE(c.address + " " + c.options.quotedText());
    test::RecordedLog log;
    // Declared outside the lambda so that the connection outlives failureOf and can be examined
    // afterwards.
    std::unique_ptr<DirectoryConnection> connection;
    EXPECT_EQ(failureOf([&] { connection = directoryConnection(c.address, d.userDn, d.userPassword, test::optionsOf(c.options)); }),
              "");
    // Stops here if connecting failed, since the following lines dereference the pointer.
    ASSERT_TRUE(connection);
    EXPECT_TRUE(connection->tlsActive());
    EXPECT_EQ(connection->describe().rfind("ldaps://127.0.0.1:" + port + " - TLS transport - ", 0), 0u)
        << connection->describe();
    EXPECT_EQ(log.at(logging::WARNING), std::vector<std::string>{});
  }
}

// ldap:// at a port that speaks TLS from the first byte: a TLS server takes
// the plain request for a broken handshake and hangs up (as Active Directory's
// LDAPS port does), with StartTLS or at the bind without it; the failure says
// that the port may expect TLS at once, with the address to try.
TEST(DirectoryConnection, APlainAddressAtATlsPortSuggestsLdaps) {
  test::LoopbackServer tlsPort([](test::LoopbackServer::Connection& c) { c.read(5); });
  const std::string port = std::to_string(tlsPort.port());
  for (const Value& startTls : {Value(true), Value(false)}) {
    SCOPED_TRACE(startTls.quotedText());
    const std::string failure = failureOf([&] {
      directoryConnection("ldap://127.0.0.1:" + port, "cn=reader", "secret",
                          test::optionsOf(Value::map({{"start_tls", startTls}})));
    });
    EXPECT_NE(failure.find("Can't contact LDAP server"), std::string::npos) << failure;
    EXPECT_TRUE(failure.ends_with("; the port may expect TLS from the start: try ldaps://127.0.0.1:" + port))
        << failure;
  }
}

// A weak channel is said once, when the connection is made: a password that
// would travel in clear (naming the fix), or else a certificate left
// unchecked. TLS with a checked certificate, or a bind without a password
// over a plain connection, is not.
TEST(DirectoryConnection, WeakChannelsAreWarnedAbout) {
  const auto& plain = test::directoryWithoutTls();
  const auto& d = testDirectory();
  const std::string clear = "The bind password for '" + plain.userDn + "' goes to the directory at " + plain.url +
                            " unencrypted: use an ldaps:// address or switch on directory -> "
                            "connection_options -> start_tls";
  const std::string unchecked =
      "The directory's certificate is not verified (directory -> connection_options -> verify is false): whoever "
      "can reach the connection can pose as the directory and read the bind password.";
  using Warnings = std::vector<std::string>;
  struct Case {
    const char* name;
    // The lambdas hold references to the fixtures and option values above, which live until the
    // loop is done. The connection they make is dropped at once; the warning has to appear while
    // connecting.
    std::function<void()> connect;
    Warnings warnings;
  };
  const auto plainOptions = test::optionsOf(Value::map({{"start_tls", false}}));
  // Over a plain transport there is no certificate to check, so this case expects the warning
  // about the password and not a second one about verification.
  const auto plainUnchecked = test::optionsOf(Value::map({{"start_tls", false}, {"verify", false}}));
  const auto unverified = test::optionsOf(Value::map({{"verify", false}}));
  const std::vector<Case> cases{
      {"plain", [&] { directoryConnection(plain.url, plain.userDn, plain.userPassword, plainOptions); }, {clear}},
      {"plain, unchecked", [&] { directoryConnection(plain.url, plain.userDn, plain.userPassword, plainUnchecked); },
       {clear}},
      {"plain without a password", [&] { directoryConnection(plain.url, "", "", plainOptions); }, {}},
      {"StartTLS, unchecked", [&] { directoryConnection(d.url, d.userDn, d.userPassword, unverified); }, {unchecked}},
      {"LDAP over TLS, unchecked", [&] { directoryConnection(d.ldapsUrl, d.userDn, d.userPassword, unverified); },
       {unchecked}},
      {"StartTLS", [&] { test::connectReader(); }, {}},
      {"LDAP over TLS", [&] { test::connectReaderLdaps(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder for each case, so the list below holds that case's warnings and no earlier
    // ones. Comparing whole lists also catches a warning given twice.
    test::RecordedLog log;
    c.connect();
    EXPECT_EQ(log.at(logging::WARNING), c.warnings);
  }
}

// This text has 165 characters, so its BER length doesn't fit the short form, and neither do the
// lengths of the elements that enclose it.
constexpr const char* kStrongAuthDiagnostic =
    "00002028: LdapErr: DSID-0C090259, comment: The server requires binds to turn on integrity checking if "
    "SSL/TLS are not already active on the connection, data 0, v4563";

// A BER length: short form below 128, else the long form.
std::string berLength(std::size_t n) {
  if (n < 128) return std::string(1, static_cast<char>(n));
  std::string bytes;
  // Collects the length bytes from the lowest up, inserting each in front so that the highest ends
  // up first. For 165 that is one byte, a5, and the result is 81 a5; for 300 it is 82 01 2c. The
  // first byte has its top bit set and holds the number of bytes that follow.
  for (; n > 0; n >>= 8) bytes.insert(bytes.begin(), static_cast<char>(n & 0xff));
  return static_cast<char>(0x80 | bytes.size()) + bytes;
}
std::string berElement(char tag, const std::string& content) { return tag + berLength(content.size()) + content; }

/// Answers the first bind with result 8, strongerAuthRequired, as Active
/// Directory does to a simple bind over a plain connection (slapd has no
/// setting that makes it answer so).
void requireStrongAuth(test::LoopbackServer::Connection& c) {
  // SEQUENCE, its length (short or long form), then the message id: INTEGER, length, bytes.
  const std::string head = c.read(2);
  if (head.size() < 2) return;
  // In the long form the low seven bits say how many length bytes follow. They are read to get
  // past them; their value isn't needed, since only the message id behind them is used.
  if (const auto length = static_cast<unsigned char>(head[1]); length & 0x80) c.read(length & 0x7f);
  const std::string idHead = c.read(2);
  if (idHead.size() < 2 || idHead[0] != '\x02') return;
  // Keeps the id with its tag and length, so it can be sent back unchanged whatever its size. The
  // client matches an answer to its request by this id.
  const std::string messageId = idHead + c.read(static_cast<unsigned char>(idHead[1]));
  // The three parts that every LDAP result starts with, in fixed order: the result code as an
  // ENUMERATED, the matched DN, empty here, and the diagnostic message.
  const std::string result =
      berElement('\x0a', "\x08") + berElement('\x04', "") + berElement('\x04', kStrongAuthDiagnostic);
  // 0x61 marks a bind response and 0x30 the message around it. With a one-byte id the inner
  // element takes 176 bytes and the id 3, so the message begins 30 81 b3.
  if (!c.write(berElement('\x30', messageId + berElement('\x61', result)))) return;
  // Open until the client goes.
  while (!c.read(1).empty()) {
  }
}

// The plain bind reaches a server that refuses it with result 8. The expected text ends with
// advice that the server did not send: the client adds it after the quoted diagnostic.
TEST(DirectoryConnection, ABindRefusedForWantOfEncryptionSaysHowToEncrypt) {
  test::LoopbackServer server(requireStrongAuth);
  const std::string address = "ldap://127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(failureOf([&] { directoryConnection(address, "cn=x", "pw", test::optionsOf(Value::map({{"start_tls", false}}))); }),
            std::string("Connection failed: 8 strongerAuthRequired: Strong(er) authentication required; server "
                        "message: '") +
                kStrongAuthDiagnostic +
                "'; the directory requires an encrypted connection: use ldaps:// or start_tls");
}

TEST(DirectoryConnection, ConnectionFailures) {
  const auto& d = testDirectory();
  // Nothing listens on this port, so the connection is refused at once and no time limit comes
  // into play.
  const int unusedPort = test::freeLocalPort();
  const std::string unreachable = failureOf([&] {
    directoryConnection("ldap://127.0.0.1:" + std::to_string(unusedPort), d.userDn, d.userPassword,
                        test::optionsOf(test::trustingOptions()));
  });
  EXPECT_EQ(unreachable.rfind("Cannot connect to the directory at ldap://127.0.0.1:" + std::to_string(unusedPort) +
                                  ": Can't contact LDAP server (-1)",
                              0),
            0u)
      << unreachable;

  const auto& noTls = test::directoryWithoutTls();
  const std::string refused =
      failureOf([&] { directoryConnection(noTls.url, noTls.userDn, noTls.userPassword, test::optionsOf()); });
  // With default options StartTLS is attempted, and this server has no TLS. The failure must be
  // reported as such and not be followed by a bind in clear.
  EXPECT_EQ(refused.rfind("StartTLS failed: ", 0), 0u) << refused;
  // Without StartTLS the same server takes the bind over the plain transport;
  // a switch written as a text that says off is off.
  for (const Value& off : {Value(false), Value("false"), Value(" Off")}) {
    SCOPED_TRACE(off.quotedText());
    EXPECT_EQ(failureOf([&] {
                directoryConnection(noTls.url, noTls.userDn, noTls.userPassword, test::optionsOf(Value::map({{"start_tls", off}})));
              }),
              "");
  }
}

// Each attempt stalls at a different first wait: the StartTLS answer, the bind answer, then the
// TLS handshake. TCP connects in all three, since the kernel does that, so each message has to
// name the step that got no answer.
TEST(DirectoryConnection, SilentServerRunsIntoTheLimits) {
  SilentServer silent;
  const Timeouts shortLimits{std::chrono::milliseconds(500), std::chrono::milliseconds(500)};
  ServerDescription server = getServer("ldap://127.0.0.1:" + std::to_string(silent.port()), test::optionsOf());
  const std::string startTls =
      failureOf([&] { openDirectoryConnection(server, "cn=x", "pw", test::optionsOf(), shortLimits); });
  EXPECT_EQ(startTls, "StartTLS: no answer from the directory within 0.5 s");
  const std::string bind = failureOf(
      [&] { openDirectoryConnection(server, "cn=x", "pw", test::optionsOf(Value::map({{"start_tls", false}})), shortLimits); });
  EXPECT_EQ(bind, "Connection failed: no answer from the directory within 0.5 s");
  server.useSsl = true;
  const std::string handshake =
      failureOf([&] { openDirectoryConnection(server, "cn=x", "pw", test::optionsOf(), shortLimits); });
  EXPECT_EQ(handshake, "Cannot connect to the directory at ldaps://127.0.0.1:" + std::to_string(silent.port()) +
                           ": no TLS handshake within 0.5 s");
}

/// Takes StartTLS and then stays silent, so the TLS handshake never completes.
void answerStartTlsThenFallSilent(test::LoopbackServer::Connection& c) {
  // The request's message id: SEQUENCE, length, INTEGER, length 1, id.
  const std::string head = c.read(5);
  if (head.size() < 5) return;
  // The length 0x0c counts the 12 bytes after it: 3 for the id, taken from the request, 2 for the
  // head of the extended response (0x78) and 7 for its content. The content is result code 0,
  // success, and two empty strings.
  const char success[] = {0x30, 0x0c, 0x02, 0x01, head[4], 0x78, 0x07, 0x0a, 0x01, 0x00, 0x04, 0x00, 0x04, 0x00};
  // The size is passed explicitly because the answer contains zero bytes, at which a plain C
  // string would end.
  if (!c.write(std::string_view(success, sizeof success))) return;
  // Open and silent until the test ends.
  c.pause(std::chrono::minutes(1));
}

TEST(DirectoryConnection, StartTlsHandshakeRunsIntoTheConnectLimit) {
  // Releasing the handle sends an unbind over the socket the watchdog shut
  // down; a broken connection is an ordinary failure, not a fatal signal.
  const auto previousHandler = std::signal(SIGPIPE, SIG_IGN);
  test::LoopbackServer server(answerStartTlsThenFallSilent);
  // The two limits differ so that the message shows which one applied: 0.5 s is the first, the
  // limit for connecting, although the handshake here comes after StartTLS was answered.
  const Timeouts shortLimits{std::chrono::milliseconds(500), std::chrono::seconds(5)};
  const ServerDescription description =
      getServer("ldap://127.0.0.1:" + std::to_string(server.port()), test::optionsOf());
  EXPECT_EQ(failureOf([&] { openDirectoryConnection(description, "cn=x", "pw", test::optionsOf(), shortLimits); }),
            "StartTLS failed: no TLS handshake within 0.5 s");
  // Signal handling belongs to the whole process, so the former handler is put back for the tests
  // that follow.
  std::signal(SIGPIPE, previousHandler);
}

TEST(DirectoryConnection, InterruptEndsAWait) {
  SilentServer silent;
  const ServerDescription server = getServer("ldap://127.0.0.1:" + std::to_string(silent.port()), test::optionsOf());
  EXPECT_EQ(test::endingInChild([&] {
              const std::jthread ctrlC = test::interruptAfter(std::chrono::milliseconds(200));
              openDirectoryConnection(server, "cn=x", "pw", test::optionsOf(Value::map({{"start_tls", false}})));
            }),
            "Interrupted");
}

TEST(DirectoryConnection, SocketIsClosedOnEveryWayOut) {
  const auto& d = testDirectory();
  // Counted after the directory fixture has been obtained, so descriptors opened by starting it
  // are not taken for a leak.
  const int before = test::openDescriptors();
  failureOf([&] { directoryConnection(d.url, d.userDn, "wrong-password", test::optionsOf(test::trustingOptions())); });
  failureOf([&] { test::connectReader(Value::map({{"verify", d.otherCaFile}})); });
  failureOf([&] { test::connectReaderLdaps(Value::map({{"verify", d.otherCaFile}})); });
  { auto connection = test::connectReader(); }
  EXPECT_EQ(test::openDescriptors(), before);
}

TEST(DirectoryConnection, ReadOnlyUnlessToldOtherwise) {
  const auto& d = testDirectory();
  const std::string dn = "cn=d1," + test::ouBase("deletable");
  {
    // Binds as the directory's root user, who may delete the entry. The refusal therefore comes
    // from the connection being read-only and not from missing rights on the server.
    auto readOnly = directoryConnection(d.url, d.rootDn, d.rootPassword, test::optionsOf(test::trustingOptions()));
    EXPECT_THROW(readOnly->deleteEntry(dn), Failure);
  }
  Value options = test::trustingOptions();
  options.mutableMap().set("read_only", false);
  auto writable = directoryConnection(d.url, d.rootDn, d.rootPassword, test::optionsOf(options));
  // Success here also proves that the entry was still there after the refused attempt. The
  // deletion is real, so the test uses up this entry and can't run twice on the same directory.
  EXPECT_TRUE(writable->deleteEntry(dn).ok()) << "the read-only connection must not have deleted it";
  // A refusal comes back as the result, not as a failure.
  const OperationResult again = writable->deleteEntry(dn);
  EXPECT_EQ(again.code, 32);
  EXPECT_EQ(again.text(), "32 noSuchObject: No such object");
}

}  // namespace
}  // namespace vdc::ldap
