#include "directoryconnector/ldap/connection.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/interrupt.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/ldap/certificate_check.h"
#include "directoryconnector/ldap/native.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// libldap built with GnuTLS initialises a TLS context's priorities anew when
// the cipher suite below is set, dropping the default ones: one block per
// connection over TLS, lost inside the library. Sanitized builds of every
// program that opens a connection leave it out of their leak reports, and
// keep the statistics of that off standard error, which tests read.
extern "C" const char* __lsan_default_suppressions() { return "leak:gnutls_priority_init\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
#endif

namespace vdc::ldap {

const char* const TLS_PRIORITIES = "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1:-RSA:-SHA1";


namespace {

double seconds(std::chrono::milliseconds limit) { return std::chrono::duration<double>(limit).count(); }

constexpr std::string_view kOptions = "directory -> connection_options";

/// Whether a server address speaks TLS from the first byte.
bool isTlsTransport(std::string_view uri) { return uri.starts_with("ldaps://"); }

/// An address taken apart the way URLs are: scheme://netloc/path?query#fragment.
struct SplitAddress {
  std::string scheme;
  std::string netloc;
  std::string path;
  std::string query;
  std::string fragment;
  std::string hostname;  // lower case, IPv6 without brackets
  std::optional<int> port;

  /// The five parts of the split, for the log; host and port are read from
  /// the network location and are no parts of their own.
  Value parts() const {
    return Value::map(
        {{"scheme", scheme}, {"netloc", netloc}, {"path", path}, {"query", query}, {"fragment", fragment}});
  }
};

/// Splits an address that holds "://". A port that is not a whole number
/// from 0 to 65535 fails.
SplitAddress splitAddress(const std::string& address) {
  SplitAddress s;
  const auto schemeEnd = address.find("://");
  s.scheme = text::lowerAscii(address.substr(0, schemeEnd));
  std::string rest = address.substr(schemeEnd + 3);
  const auto netlocEnd = rest.find_first_of("/?#");
  s.netloc = rest.substr(0, netlocEnd);
  rest = netlocEnd == std::string::npos ? "" : rest.substr(netlocEnd);
  if (const auto hash = rest.find('#'); hash != std::string::npos) {
    s.fragment = rest.substr(hash + 1);
    rest.resize(hash);
  }
  if (const auto question = rest.find('?'); question != std::string::npos) {
    s.query = rest.substr(question + 1);
    rest.resize(question);
  }
  s.path = rest;

  // Host and port, after any user information.
  std::string hostinfo = s.netloc;
  if (const auto at = hostinfo.rfind('@'); at != std::string::npos) hostinfo = hostinfo.substr(at + 1);
  std::string portText;
  if (const auto open = hostinfo.find('['); open != std::string::npos) {
    const std::string bracketed = hostinfo.substr(open + 1);
    const auto close = bracketed.find(']');
    s.hostname = bracketed.substr(0, close);
    if (close != std::string::npos) {
      const std::string after = bracketed.substr(close + 1);
      if (const auto colon = after.find(':'); colon != std::string::npos) portText = after.substr(colon + 1);
    }
  } else {
    const auto colon = hostinfo.find(':');
    s.hostname = hostinfo.substr(0, colon);
    if (colon != std::string::npos) portText = hostinfo.substr(colon + 1);
  }
  s.hostname = text::lowerAscii(s.hostname);
  if (!portText.empty()) {
    if (!std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
      throw ValueFailure(fmt::format("Port could not be cast to integer value as {}", quoteText(portText)));
    const auto digits = portText.find_first_not_of('0');
    if (digits != std::string::npos && portText.size() - digits > 5)
      throw ValueFailure("Port out of range 0-65535");
    const int port = std::stoi(portText);
    if (port > 65535) throw ValueFailure("Port out of range 0-65535");
    s.port = port;
  }
  return s;
}

timeval toTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

std::string cString(const char* text) { return text ? std::string(text) : std::string(); }

/// libldap waits for a TLS handshake without a limit, and does not notice
/// Ctrl-C. While a handshake runs, this watchdog shuts the socket down when
/// the connect limit has passed or an interrupt is requested, so the
/// handshake fails instead of hanging.
class HandshakeWatchdog {
 public:
  HandshakeWatchdog(std::atomic<int>& socket, std::chrono::milliseconds limit)
      : socket_(socket), thread_([this, limit] { watch(limit); }) {}
  ~HandshakeWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  HandshakeWatchdog(const HandshakeWatchdog&) = delete;
  HandshakeWatchdog& operator=(const HandshakeWatchdog&) = delete;

  /// Stops watching; afterwards fired() no longer changes.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
  }
  bool fired() const { return fired_; }

 private:
  void watch(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (interruptRequested() || std::chrono::steady_clock::now() >= deadline) {
        const int fd = socket_.load();
        if (fd >= 0) {
          fired_ = true;
          shutdown(fd, SHUT_RDWR);
        }
        if (fd >= 0 || std::chrono::steady_clock::now() >= deadline + std::chrono::seconds(1)) return;
      }
      wake_.wait_for(lock, std::chrono::milliseconds(100));
    }
  }

  std::atomic<int>& socket_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

/// Records the socket of a new connection for the watchdog.
int rememberSocket(LDAP*, Sockbuf* sb, LDAPURLDesc*, sockaddr*, ldap_conncb* ctx) {
  int fd = -1;
  ber_sockbuf_ctrl(sb, LBER_SB_OPT_GET_FD, &fd);
  static_cast<std::atomic<int>*>(ctx->lc_arg)->store(fd);
  return 0;
}
void forgetSocket(LDAP*, Sockbuf*, ldap_conncb*) {}

}  // namespace

// ---- server description -------------------------------------------------

std::string ServerDescription::uri() const {
  if (port) {
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return fmt::format("{}://{}:{}", useSsl ? "ldaps" : "ldap", host, *port);
  }
  // Only scheme and host matter to the connection; a path or query would be
  // read by libldap as search parameters, which belong to the searches.
  SplitAddress s = splitAddress(address);
  const std::string scheme = (useSsl && s.scheme == "ldap") ? "ldaps" : s.scheme;
  return scheme + "://" + s.netloc;
}

std::string ServerDescription::describe() const {
  const std::string target = uri();
  const bool tls = isTlsTransport(target);
  return fmt::format("{} - {}", target, tls ? "TLS transport" : "plain transport");
}

std::string ServerDescription::describeTls() const {
  if (!validateCertificate) return "validation none";
  if (caFile.empty()) return "validation required, default certificate authorities";
  return fmt::format("validation required, CA file {}", quoteText(caFile));
}

ServerDescription getServer(const std::string& address, const settings::DirectoryConnectionOptions& options) {
  std::string full = address;
  if (full.find("://") == std::string::npos) {
    logger().warning("Directory address misses protocol, adding 'ldap://'.");
    full = "ldap://" + full;
  }
  const SplitAddress split = splitAddress(full);
  logger().debug("Splitted {0:r} to {1:r}", quoted(full), split.parts());

  ServerDescription server;
  server.validateCertificate = options.validateCertificate;
  server.caFile = options.caFile;
  logger().debug("tls_configuration {}", server.describeTls());

  // An ldaps:// address or `ssl` asks for TLS on whatever port: a password
  // must never go out in clear because the port is not one of the two usual ones.
  server.useSsl = split.scheme == "ldaps" || options.ssl.get();
  if (split.port && *split.port != 0) {
    if (split.hostname.empty())
      throw ValueFailure(fmt::format("The directory address {} names no host.", quoteText(address)));
    server.address = split.hostname;
    server.port = split.port;
    server.useSsl = server.useSsl || *split.port == 636 || *split.port == 7636;
  } else {
    server.address = full;
  }
  return server;
}

// ---- results --------------------------------------------------------------

std::string resultCodeName(int code) {
  switch (code) {
    case 0: return "success";
    case 1: return "operationsError";
    case 2: return "protocolError";
    case 3: return "timeLimitExceeded";
    case 4: return "sizeLimitExceeded";
    case 5: return "compareFalse";
    case 6: return "compareTrue";
    case 7: return "authMethodNotSupported";
    case 8: return "strongerAuthRequired";
    case 10: return "referral";
    case 11: return "adminLimitExceeded";
    case 12: return "unavailableCriticalExtension";
    case 13: return "confidentialityRequired";
    case 14: return "saslBindInProgress";
    case 16: return "noSuchAttribute";
    case 17: return "undefinedAttributeType";
    case 18: return "inappropriateMatching";
    case 19: return "constraintViolation";
    case 20: return "attributeOrValueExists";
    case 21: return "invalidAttributeSyntax";
    case 32: return "noSuchObject";
    case 33: return "aliasProblem";
    case 34: return "invalidDNSyntax";
    case 36: return "aliasDereferencingProblem";
    case 48: return "inappropriateAuthentication";
    case 49: return "invalidCredentials";
    case 50: return "insufficientAccessRights";
    case 51: return "busy";
    case 52: return "unavailable";
    case 53: return "unwillingToPerform";
    case 54: return "loopDetect";
    case 64: return "namingViolation";
    case 65: return "objectClassViolation";
    case 66: return "notAllowedOnNonLeaf";
    case 67: return "notAllowedOnRDN";
    case 68: return "entryAlreadyExists";
    case 69: return "objectClassModsProhibited";
    case 71: return "affectsMultipleDSAs";
    case 80: return "other";
    default: return "";
  }
}

std::string describeResult(int code, const std::string& diagnostic) {
  const std::string name = resultCodeName(code);
  std::string text = fmt::format("{}{}: {}", code, name.empty() ? "" : " " + name, ldap_err2string(code));
  if (!diagnostic.empty()) text += "; server message: " + quoteText(diagnostic);
  return text;
}

// ---- native side ----------------------------------------------------------

int DirectoryConnection::Native::sendSearch(const std::string& base, const std::string& filter,
                                            const std::set<std::string>& attributes, LDAPControl** serverControls,
                                            int scope) {
  std::vector<char*> names;
  static char noAttributes[] = "1.1";
  for (const auto& a : attributes) names.push_back(const_cast<char*>(a.c_str()));
  if (names.empty()) names.push_back(noAttributes);
  names.push_back(nullptr);
  int msgid = 0;
  const int rc = ldap_search_ext(ld, base.c_str(), scope, filter.c_str(), names.data(), 0,
                                 serverControls, nullptr, nullptr, LDAP_NO_LIMIT, &msgid);
  if (rc != LDAP_SUCCESS)
    fail(fmt::format("Search below {} with filter {} failed", quoteText(base), quoteText(filter)), rc);
  return msgid;
}

Message DirectoryConnection::Native::awaitMessage(int msgid, const std::string& what,
                                                  std::chrono::steady_clock::time_point searchDeadline) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeouts.answer;
  try {
    for (;;) {
      throwIfInterrupted();
      if (Clock::now() > searchDeadline)
        throw DirectoryFailure(fmt::format("{}: not finished within {:g} s (directory -> connection_options -> "
                                           "search_timeout)",
                                           what, seconds(timeouts.search)),
                               LDAP_TIMEOUT);
      // A short slice, so that an interrupt is noticed within a tenth of a second.
      timeval slice{0, 100000};
      LDAPMessage* raw = nullptr;
      const int rc = ldap_result(ld, msgid, LDAP_MSG_ONE, &slice, &raw);
      if (rc > 0) return Message(raw);
      throwIfInterrupted();
      if (rc < 0) {
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        fail(what, code);
      }
      if (Clock::now() > deadline)
        throw DirectoryFailure(
            fmt::format("{}: no answer from the directory within {:g} s", what, seconds(timeouts.answer)),
            LDAP_TIMEOUT);
    }
  } catch (...) {
    abandon(msgid);
    throw;
  }
}

void DirectoryConnection::Native::abandon(int msgid) noexcept { ldap_abandon_ext(ld, msgid, nullptr, nullptr); }

OperationResult DirectoryConnection::Native::parseResult(LDAPMessage* message, LDAPControl*** controls) {
  int code = LDAP_OTHER;
  char* diagnostic = nullptr;
  const int rc = ldap_parse_result(ld, message, &code, nullptr, &diagnostic, nullptr, controls, 0);
  if (rc != LDAP_SUCCESS) fail("Reading the directory's answer failed", rc);
  OperationResult result{code, cString(diagnostic)};
  ldap_memfree(diagnostic);
  return result;
}

void DirectoryConnection::Native::fail(const std::string& what, int code, const std::string& reason) const {
  char* diagnostic = nullptr;
  if (ld) ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &diagnostic);
  std::string text = fmt::format("{}: {} ({})", what, ldap_err2string(code), code);
  // GnuTLS failures come with this placeholder, which only adds noise.
  if (diagnostic && *diagnostic && std::string_view(diagnostic) != "(unknown error code)")
    text += "; " + std::string(diagnostic);
  ldap_memfree(diagnostic);
  if (!reason.empty()) text += "; " + reason;
  throw DirectoryFailure(text, code);
}

// ---- opening steps ----------------------------------------------------------

namespace {

/// Runs one step that includes a TLS handshake, under a watchdog when `watch`
/// holds. A failed step that Ctrl-C or the watchdog cut short fails here,
/// `what` naming the step; any other result code is returned.
template <typename Step>
int watchedHandshake(std::atomic<int>& socket, std::chrono::milliseconds limit, bool watch, const std::string& what,
                     Step step) {
  std::optional<HandshakeWatchdog> watchdog;
  if (watch) watchdog.emplace(socket, limit);
  const int rc = step();
  if (watchdog) watchdog->finish();
  if (rc != LDAP_SUCCESS) {
    throwIfInterrupted();
    if (watchdog && watchdog->fired())
      throw DirectoryFailure(fmt::format("{}: no TLS handshake within {:g} s", what, seconds(limit)), LDAP_TIMEOUT);
  }
  return rc;
}

/// How the handle checks the server's certificate: as the settings say.
int certificateDemand(const ServerDescription& server) {
  return server.validateCertificate ? LDAP_OPT_X_TLS_DEMAND : LDAP_OPT_X_TLS_NEVER;
}

/// The bind password goes over this channel: nothing older than TLS 1.2, and
/// only suites with forward secrecy (no static-RSA key exchange) and without
/// CBC with SHA-1. libldap built with GnuTLS ignores the protocol minimum;
/// there the version is set in GnuTLS's priorities, which stand in its
/// cipher-suite option.
void refuseWeakTls(DirectoryConnection::Native& n) {
  const int oldest = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
  ldap_set_option(n.ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &oldest);
  char* package = nullptr;
  if (ldap_get_option(n.ld, LDAP_OPT_X_TLS_PACKAGE, &package) != LDAP_OPT_SUCCESS) return;
  const bool gnutls = package && std::string_view(package) == "GnuTLS";
  ldap_memfree(package);
  if (gnutls) ldap_set_option(n.ld, LDAP_OPT_X_TLS_CIPHER_SUITE, n.tlsPriorities);
}

/// A libldap handle for `n.server`, with the time limits of `n.timeouts` and
/// the TLS settings; nothing is sent yet.
void prepareHandle(DirectoryConnection::Native& n, int requireCertificate) {
  const ServerDescription& server = n.server;
  const Timeouts& timeouts = n.timeouts;
  const std::string uri = server.uri();
  if (server.validateCertificate && !server.caFile.empty()) {
    // libldap would only say that it cannot set up TLS.
    if (const std::string problem = caFileProblem(server.caFile); !problem.empty())
      throw DirectoryFailure(fmt::format("Cannot set up TLS ({}): {}", server.describeTls(), problem),
                             LDAP_PARAM_ERROR);
  }
  int rc = ldap_initialize(&n.ld, uri.c_str());
  if (rc != LDAP_SUCCESS) n.fail(fmt::format("Cannot use the directory address {}", quoteText(uri)), rc);
  const int version = LDAP_VERSION3;
  ldap_set_option(n.ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // Search result references are handed to the caller as they are.
  ldap_set_option(n.ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  const timeval connectLimit = toTimeval(timeouts.connect);
  if (isTlsTransport(uri)) {
    // With a network timeout libldap runs the TLS handshake on a non-blocking
    // socket and spins on a peer that never answers (a core busy until the
    // watchdog ends it). The kernel bounds the TCP connect instead, its SYNs
    // unanswered for the limit; the handshake then blocks, and the watchdog
    // ends it.
    const auto limitMs = static_cast<unsigned int>(timeouts.connect.count());
    ldap_set_option(n.ld, LDAP_OPT_TCP_USER_TIMEOUT, &limitMs);
  } else {
    ldap_set_option(n.ld, LDAP_OPT_NETWORK_TIMEOUT, &connectLimit);
  }
  const timeval answerLimit = toTimeval(timeouts.answer);
  ldap_set_option(n.ld, LDAP_OPT_TIMEOUT, &answerLimit);
  refuseWeakTls(n);

  // TLS settings of this handle only (a new context), not the process's defaults.
  n.requireCertificate = requireCertificate;
  ldap_set_option(n.ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &requireCertificate);
  if (server.validateCertificate && !server.caFile.empty()) {
    rc = ldap_set_option(n.ld, LDAP_OPT_X_TLS_CACERTFILE, server.caFile.c_str());
    if (rc != LDAP_OPT_SUCCESS) n.fail(fmt::format("Cannot use the CA file {}", quoteText(server.caFile)), rc);
  }
  const int isServer = 0;
  rc = ldap_set_option(n.ld, LDAP_OPT_X_TLS_NEWCTX, &isServer);
  if (rc != LDAP_OPT_SUCCESS) n.fail(fmt::format("Cannot set up TLS ({})", server.describeTls()), rc);
}

std::string handshakeRefusal(const DirectoryConnection::Native& failed);

/// Connects now (with the TLS handshake on a TLS transport), so that an
/// unreachable server fails here and not in the first request. Returns
/// whether the transport is TLS.
bool openTransport(DirectoryConnection::Native& n) {
  const ServerDescription& server = n.server;
  n.socketCallback = ldap_conncb{rememberSocket, forgetSocket, &n.socket};
  ldap_set_option(n.ld, LDAP_OPT_CONNECT_CB, &n.socketCallback);
  const std::string uri = server.uri();
  const bool tlsTransport = isTlsTransport(uri);
  const std::string what = fmt::format("Cannot connect to the directory at {}", uri);
  const int rc = watchedHandshake(n.socket, n.timeouts.connect, tlsTransport, what, [&] { return ldap_connect(n.ld); });
  if (rc == LDAP_SUCCESS) return tlsTransport;
  // With a socket, the TCP connection stood and the TLS handshake failed.
  if (tlsTransport && n.socket.load() >= 0)
    n.fail(fmt::format("{}: TLS handshake failed ({})", what, server.describeTls()), rc, handshakeRefusal(n));
  n.fail(what, rc);
}

void negotiateStartTls(DirectoryConnection::Native& n) {
  int msgid = 0;
  int rc = ldap_start_tls(n.ld, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) n.fail("StartTLS failed", rc);
  const Message answer = n.awaitMessage(msgid, "StartTLS");
  const OperationResult result = n.parseResult(answer.get());
  if (!result.ok()) throw DirectoryFailure("StartTLS failed: " + result.text(), result.code);
  rc = watchedHandshake(n.socket, n.timeouts.connect, true, "StartTLS failed", [&] { return ldap_install_tls(n.ld); });
  if (rc != LDAP_SUCCESS)
    n.fail(fmt::format("StartTLS failed: TLS handshake failed ({})", n.server.describeTls()), rc,
           handshakeRefusal(n));
  n.startTls = true;
}

/// The host name in the server's URL, as libldap reads it.
std::string urlHost(const std::string& uri) {
  LDAPURLDesc* url = nullptr;
  if (ldap_url_parse(uri.c_str(), &url) != LDAP_URL_SUCCESS) return "";
  std::string host = cString(url->lud_host);
  ldap_free_urldesc(url);
  return host;
}

/// Why a handshake that checked the certificate failed, found over a second
/// connection that accepts any certificate and hands it over for a check of
/// our own: libldap keeps the reason to itself. Empty when that connection
/// fails too (the certificate is not the cause) or nothing is found.
std::string certificateRefusal(const DirectoryConnection::Native& failed) {
  if (failed.requireCertificate != LDAP_OPT_X_TLS_DEMAND) return "";
  const ServerDescription& server = failed.server;
  DirectoryConnection::Native probe;
  probe.server = server;
  probe.timeouts = failed.timeouts;
  try {
    prepareHandle(probe, LDAP_OPT_X_TLS_ALLOW);
    if (!openTransport(probe)) negotiateStartTls(probe);
  } catch (const DirectoryFailure&) {
    return "";
  }
  berval der{};
  if (ldap_get_option(probe.ld, LDAP_OPT_X_TLS_PEERCERT, &der) != LDAP_OPT_SUCCESS || !der.bv_val) return "";
  const std::string certificate(der.bv_val, der.bv_len);
  ber_memfree(der.bv_val);
  return text::join(certificateProblems(certificate, urlHost(server.uri()), server.caFile), "; ");
}

/// Whether the server completes a handshake once the suites that
/// TLS_PRIORITIES leaves out are allowed too (any certificate accepted): then
/// it offers only those.
bool speaksOnlyRefusedSuites(const DirectoryConnection::Native& failed) {
  DirectoryConnection::Native probe;
  probe.server = failed.server;
  probe.timeouts = failed.timeouts;
  probe.tlsPriorities = "NORMAL:-VERS-TLS1.0:-VERS-TLS1.1";
  try {
    prepareHandle(probe, LDAP_OPT_X_TLS_ALLOW);
    if (!openTransport(probe)) negotiateStartTls(probe);
  } catch (const DirectoryFailure&) {
    return false;
  }
  return true;
}

/// Why a TLS handshake failed: the certificate's problems, or suites that
/// lack forward secrecy; empty when neither explains it.
std::string handshakeRefusal(const DirectoryConnection::Native& failed) {
  if (std::string problem = certificateRefusal(failed); !problem.empty()) return problem;
  // A probe's own failure (they accept any certificate) is explained by the caller.
  if (failed.requireCertificate == LDAP_OPT_X_TLS_ALLOW || !speaksOnlyRefusedSuites(failed)) return "";
  return "the directory offers only TLS cipher suites without forward secrecy (static RSA key exchange) or "
         "with CBC and SHA-1, which are refused: enable ECDHE suites with AES-GCM on the directory";
}

void simpleBind(DirectoryConnection::Native& n, const std::string& user, const std::string& password) {
  berval credentials{password.size(), const_cast<char*>(password.data())};
  int msgid = 0;
  const int rc = ldap_sasl_bind(n.ld, user.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, &msgid);
  if (rc != LDAP_SUCCESS) n.fail("Connection failed", rc);
  const Message answer = n.awaitMessage(msgid, "Connection failed");
  const OperationResult result = n.parseResult(answer.get());
  if (result.ok()) return;
  std::string text = "Connection failed: " + result.text();
  // Active Directory's answer to a simple bind over a plain connection.
  if (result.code == LDAP_STRONG_AUTH_REQUIRED)
    text += "; the directory requires an encrypted connection: use ldaps:// or start_tls";
  throw BindFailure(text, result.code);
}

/// A plain request to a port that speaks TLS from the first byte (ldap:// at
/// an LDAPS port) is met with a hang-up, which libldap reports as "Can't
/// contact LDAP server": the failure says what is most likely wrong.
template <typename Step>
void withTlsPortHint(const ServerDescription& server, Step&& step) {
  try {
    step();
  } catch (const BindFailure&) {
    throw;
  } catch (const DirectoryFailure& failure) {
    // Only the hang-up: a refused TLS handshake after StartTLS is told as it is.
    if (failure.code() != LDAP_SERVER_DOWN) throw;
    const std::string uri = server.uri();
    const auto scheme = uri.find("://");
    const std::string ldaps = "ldaps://" + (scheme == std::string::npos ? uri : uri.substr(scheme + 3));
    throw DirectoryFailure(fmt::format("{}; the port may expect TLS from the start: try {}", failure.what(), ldaps),
                           failure.code());
  }
}

}  // namespace

// ---- connection -------------------------------------------------------------

DirectoryConnection::DirectoryConnection(ServerDescription server, bool readOnly, const Timeouts& timeouts)
    : server_(std::move(server)), readOnly_(readOnly), native_(std::make_unique<Native>()) {
  native_->timeouts = timeouts;
}

DirectoryConnection::~DirectoryConnection() = default;

std::string DirectoryConnection::describe() const {
  std::string security = isTlsTransport(server_.uri()) ? "TLS transport"
                         : tlsActive_                     ? "StartTLS"
                                                          : "no TLS";
  return fmt::format("{} - {} - user {} - {}", server_.uri(), security, quoteText(user_),
                     readOnly_ ? "read-only" : "writable");
}

OperationResult DirectoryConnection::deleteEntry(const std::string& dn) {
  if (readOnly_) throw Failure(fmt::format("The directory connection is read-only; {} was not deleted.", quoteText(dn)));
  Native& n = *native_;
  int msgid = 0;
  const int rc = ldap_delete_ext(n.ld, dn.c_str(), nullptr, nullptr, &msgid);
  const std::string what = fmt::format("Deleting {} from the directory", quoteText(dn));
  if (rc != LDAP_SUCCESS) n.fail(what, rc);
  Message answer = n.awaitMessage(msgid, what);
  return n.parseResult(answer.get());
}

std::unique_ptr<DirectoryConnection> openDirectoryConnection(const ServerDescription& server,
                                                             const std::string& user, const std::string& password,
                                                             const settings::DirectoryConnectionOptions& options,
                                                             const Timeouts& timeouts) {
  std::unique_ptr<DirectoryConnection> connection(new DirectoryConnection(server, options.readOnly.get(), timeouts));
  connection->user_ = user;
  DirectoryConnection::Native& n = connection->native();
  n.server = server;
  n.user = user;
  n.password = password;

  prepareHandle(n, certificateDemand(server));
  connection->tlsActive_ = openTransport(n);
  if (connection->tlsActive_) {
    logger().debug("Connection: {}", connection->describe());
    simpleBind(n, user, password);
    return connection;
  }
  withTlsPortHint(server, [&] {
    if (options.startTls.get()) {
      negotiateStartTls(n);
      connection->tlsActive_ = true;
    }
    logger().debug("Connection: {}", connection->describe());
    simpleBind(n, user, password);
  });
  return connection;
}

PagingLease leasePaging(DirectoryConnection& connection) {
  DirectoryConnection::Native& n = connection.native();
  if (!*n.pagingBusy) return PagingLease(n, n.pagingBusy);
  for (const auto& spare : n.spares) {
    DirectoryConnection::Native& s = spare->native();
    if (!*s.pagingBusy) return PagingLease(s, s.pagingBusy);
  }
  logger().debug("A paged search is unfinished on the directory connection; opening another one for the next");
  settings::DirectoryConnectionOptions options;
  options.startTls = n.startTls;
  n.spares.push_back(openDirectoryConnection(n.server, n.user, n.password, options, n.timeouts));
  DirectoryConnection::Native& s = n.spares.back()->native();
  return PagingLease(s, s.pagingBusy);
}

std::unique_ptr<DirectoryConnection> directoryConnection(const std::string& address, const std::string& user,
                                                         const std::string& password,
                                                         const settings::DirectoryConnectionOptions& options,
                                                         const Timeouts& timeouts) {
  const ServerDescription server = getServer(address, options);
  logger().debug("Server: {}", server.describe());
  const bool tlsTransport = isTlsTransport(server.uri());
  const bool startTls = options.startTls.get();
  if (!password.empty() && !tlsTransport && !startTls) {
    logger().warning(
        "The bind password for {} goes to the directory at {} unencrypted: use an ldaps:// address or switch on "
        "{} -> start_tls",
        quoteText(user), server.uri(), kOptions);
  } else if (!server.validateCertificate) {
    logger().warning(
        "The directory's certificate is not verified (directory -> connection_options -> verify is false): "
        "whoever can reach the connection can pose as the directory and read the bind password.");
  }
  return openDirectoryConnection(server, user, password, options, timeouts);
}

}  // namespace vdc::ldap
