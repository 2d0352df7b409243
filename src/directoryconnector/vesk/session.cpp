#include "directoryconnector/vesk/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "common/failures.h"
#include "common/format.h"
#include "common/interrupt.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "common/version.h"

namespace vdc::vesk {

const char* const USERAGENT = "vesk directory connector/" VDC_VERSION_TEXT;

namespace {

using settings::CallLimits;

constexpr long kConnectTimeoutSeconds = 30;
// A call is abandoned when less than one byte per second arrives for this long.
constexpr long kStallTimeoutSeconds = 300;
// How long a call whose answer is not read waits for it once it is sent.
constexpr auto kUnreadAnswerWait = std::chrono::seconds(3);
// libcurl builds the request line and headers in a buffer of at most 1 MiB.
constexpr std::size_t kMaxRequestBytes = 1024 * 1024;
// Room for the request line's and headers' fixed texts besides the URL and the credentials.
constexpr std::size_t kHeaderAllowance = 256;
// The receive buffer: lists of every host run to megabytes, read in fewer,
// larger pieces.
constexpr long kReceiveBufferBytes = 256 * 1024;

std::atomic<bool> g_insecureWarning{true};
std::atomic<std::uint64_t> g_requestsSent{0};

bool isSafeQueryChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '\'': case '(': case ')':
    case '*': case ',': case '/': case ':': case '?': case '[': case ']':
      return true;
    default:
      return false;
  }
}

// The address as it may appear in messages: without "user:password@". The
// last '@' counts, as a password written into the address may hold '/', '?'
// or '#' too; an '@' further on in the path takes the host along, which only
// shortens a message.
std::string withoutUserInfo(const std::string& url) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto at = url.rfind('@');
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
}

std::string hostOf(const std::string& url) {
  const std::string clean = withoutUserInfo(url);
  const auto scheme = clean.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  std::string authority = clean.substr(start, clean.find_first_of("/?#", start) - start);
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

// How the server's certificate is checked. A CA file or folder from the
// settings is trusted alone, so a private CA needs no environment variable.
struct Verification {
  bool enabled = true;
  std::string caFile;
  std::string caFolder;
};

Verification verificationFrom(const settings::CertificateCheck& check) {
  if (!check.enabled) return {false, {}, {}};
  if (check.caPath.empty()) return {};
  const std::string& path = check.caPath;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (std::filesystem::is_directory(status)) return {true, {}, path};
  if (std::filesystem::exists(status)) return {true, path, {}};
  throw OSFailure(fmt::format("vesk.connection_options.verify_certificate names no CA file or folder: {}",
                              quoteText(path)));
}

bool isHttps(const std::string& url) { return text::startsWithIgnoringCase(url, "https:"); }

/// Whether a no_proxy list names the host: "*", the host itself, or a domain
/// it is in (a leading dot optional), in any case.
bool excludedByNoProxy(std::string host, std::string_view list) {
  if (host.size() > 1 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = text::lowerAscii(host);
  for (std::string entry : text::split(list, ',')) {
    entry = text::lowerAscii(text::stripAscii(entry));
    if (entry == "*") return true;
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (host == entry || (host.size() > entry.size() && host.ends_with("." + entry))) return true;
  }
  return false;
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

/// Said when a session is opened, that is once per run.
void warnAboutProxy(const std::string& endpoint, const ProxyChoice& proxy) {
  if (!proxy.fromEnvironment) return;
  if (!isHttps(endpoint) && !isHttps(proxy.url))
    throw Failure(fmt::format(
        "The environment variable {} sends the requests to the plain HTTP vesk server address {} through the proxy "
        "{}: the password would reach the proxy in clear. Use an https:// address, or name the proxy in vesk -> "
        "connection_options -> proxy (\"\" for none).",
        proxy.source, quoteText(withoutUserInfo(endpoint)), quoteText(proxy.printable())));
  logger().warning(
      "The requests to the vesk server go through the proxy {} from the environment variable {}; name it in "
      "vesk -> connection_options -> proxy (\"\" for none) to make it part of the configuration.",
      quoteText(proxy.printable()), proxy.source);
}

// Said once for each session, that is once per run.
void warnAboutWeakChannel(const std::string& endpoint, bool verify) {
  // curl takes an address without a scheme for plain HTTP too.
  if (!text::startsWithIgnoringCase(endpoint, "https:")) {
    logger().warning(
        "The vesk server address {} is plain HTTP: the password goes unencrypted to the server with every "
        "request (HTTP basic authentication). Use an https:// address.",
        quoteText(withoutUserInfo(endpoint)));
  } else if (!verify) {
    logger().warning(
        "The vesk server's certificate is not verified (vesk -> connection_options -> verify_certificate is "
        "false): whoever can reach the connection can pose as the server and read its password.");
  }
}

class CurlSession final : public Session {
 public:
  CurlSession(std::string endpoint, const std::string& username, const std::string& password,
              Verification verification, CallLimits limits, const std::optional<ProxyChoice>& proxy)
      : limits_(limits),
        credentialForms_(password.empty()
                             ? std::vector<std::string>{}
                             : std::vector<std::string>{password, percentEncode(password),
                                                        text::base64(username + ":" + password)}),
        endpoint_(std::move(endpoint)),
        printableEndpoint_(withoutUserInfo(endpoint_)),
        username_(username),
        host_(hostOf(endpoint_)),
        https_(text::startsWithIgnoringCase(endpoint_, "https:")),
        verify_(verification.enabled),
        // The URL stands in the request line, its host in the Host header.
        headerBytes_(kHeaderAllowance + endpoint_.size() + std::string_view(USERAGENT).size() +
                     text::base64(username + ":" + password).size()) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    curl_ = curl_easy_init();
    if (!curl_) throw Failure("Could not create an HTTP session for the vesk server.");
    set(CURLOPT_ERRORBUFFER, errorBuffer_);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // The password travels in every request: nothing older than TLS 1.2,
    // whatever the system's policy allows.
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, username.c_str());
    set(CURLOPT_PASSWORD, password.c_str());
    set(CURLOPT_USERAGENT, USERAGENT);
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_TCP_NODELAY, 1L);
    set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, kStallTimeoutSeconds);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_WRITEFUNCTION, &CurlSession::onData);
    set(CURLOPT_WRITEDATA, this);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &CurlSession::onProgress);
    set(CURLOPT_XFERINFODATA, this);
    set(CURLOPT_PREREQFUNCTION, &CurlSession::onSend);
    set(CURLOPT_PREREQDATA, this);
    // The proxy chosen here and no other: "" keeps libcurl from reading the
    // environment itself, and no exclusion list applies on top.
    set(CURLOPT_PROXY, proxy ? proxy->url.c_str() : "");
    set(CURLOPT_NOPROXY, "");
    if (verify_) {
      set(CURLOPT_SSL_VERIFYPEER, 1L);
      set(CURLOPT_SSL_VERIFYHOST, 2L);
      trustAuthorities(verification);
    } else {
      set(CURLOPT_SSL_VERIFYPEER, 0L);
      set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
  }

  ~CurlSession() override { curl_easy_cleanup(curl_); }

  std::string get(const std::string& jsonText) override { return call(jsonText, true); }
  std::string getOnce(const std::string& jsonText) override { return call(jsonText, false); }
  void send(const std::string& jsonText) override { deliver(jsonText, true); }
  void sendOnce(const std::string& jsonText) override { deliver(jsonText, false); }

  bool lastCallResent() const override { return sends_ > 1 && !resendRefused_; }
  int lastStatus() const override { return status_; }
  std::string endpoint() const override { return printableEndpoint_; }
  std::string username() const override { return username_; }
  std::vector<std::string> credentialForms() const override { return credentialForms_; }

  std::optional<RequestLimit> requestLimit() const override {
    return RequestLimit{.fixedBytes = endpoint_.size() + 1 + headerBytes_, .maxBytes = kMaxRequestBytes};
  }

 private:
  std::string call(const std::string& jsonText, bool mayResend) {
    CURLcode rc = perform(jsonText, false, mayResend);
    if (mayResend && sends_ == 1 && isHangUp(rc)) rc = resendOnNewConnection(jsonText);
    if (resendRefused_)
      throw UnansweredCall("the server closed the connection without answering; it may have carried the call out");
    if (rc != CURLE_OK) throw transferFailure(rc);
    long status = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    status_ = static_cast<int>(status);
    return std::move(body_);
  }

  void deliver(const std::string& jsonText, bool mayResend) {
    const CURLcode rc = perform(jsonText, true, mayResend);
    body_.clear();
    // A call refused a second sending went out once, which is all a call whose answer nobody reads needs.
    if (rc == CURLE_OK || resendRefused_ || (requestWentOut() && answerIsOptional(rc))) return;
    throw transferFailure(rc);
  }

  CURLcode perform(const std::string& jsonText, bool answerUnread, bool mayResend) {
    sends_ = 0;
    mayResend_ = mayResend;
    resendRefused_ = false;
    throwIfInterrupted();
    url_.assign(endpoint_);
    url_ += '?';
    url_ += percentEncode(jsonText);
    if (auto refusal = requestLimit()->refusal(url_.size() + headerBytes_)) throw ValueFailure(*refusal);
    set(CURLOPT_URL, url_.c_str());
    body_.clear();
    errorBuffer_[0] = '\0';
    status_ = 0;
    sent_ = false;
    answerUnread_ = answerUnread;
    deadlinePassed_ = false;
    answerTooLarge_ = false;
    deadline_ = std::chrono::steady_clock::now() + limits_.duration;
    if (https_ && !verify_ && g_insecureWarning.load()) {
      logger().warning(
          "Unverified HTTPS request is being made to host {}. Adding certificate verification is "
          "strongly advised.",
          quoteText(host_));
    }
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc == CURLE_ABORTED_BY_CALLBACK && interruptRequested()) throw Interrupted();
    return rc;
  }

  // The server closed the connection before a byte of its answer. libcurl
  // sends a request again by itself only when this happens on a reused
  // connection; a query is safe to send again on the first one too.
  static bool isHangUp(CURLcode rc) {
    return rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR;
  }

  CURLcode resendOnNewConnection(const std::string& jsonText) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    const CURLcode rc = perform(jsonText, false, true);
    set(CURLOPT_FRESH_CONNECT, 0L);
    // The call went out twice, as after libcurl's own second sending.
    ++sends_;
    return rc;
  }

  // Failures that come after the request went out: the answer broke off, never
  // came, or was not waited for.
  static bool answerIsOptional(CURLcode rc) {
    switch (rc) {
      case CURLE_GOT_NOTHING: case CURLE_PARTIAL_FILE: case CURLE_RECV_ERROR: case CURLE_OPERATION_TIMEDOUT:
      case CURLE_ABORTED_BY_CALLBACK:
        return true;
      default:
        return false;
    }
  }

  bool requestWentOut() const {
    long requestBytes = 0;
    curl_easy_getinfo(curl_, CURLINFO_REQUEST_SIZE, &requestBytes);
    return requestBytes > 0;
  }

  OSFailure transferFailure(CURLcode rc) const {
    std::string detail;
    if (deadlinePassed_) {
      detail = fmt::format("no complete answer within {:g} s (vesk -> connection_options -> call_timeout)",
                           std::chrono::duration<double>(limits_.duration).count());
    } else if (answerTooLarge_) {
      detail = fmt::format("the answer is larger than {} bytes (vesk -> connection_options -> max_answer_size)",
                           limits_.answerBytes);
    } else {
      detail = errorBuffer_[0] ? errorBuffer_ : curl_easy_strerror(rc);
    }
    return OSFailure(fmt::format("Request to the vesk server at {} failed: {}", printableEndpoint_, detail));
  }

  void trustAuthorities(const Verification& verification) {
    if (!verification.caFile.empty()) {
      set(CURLOPT_CAINFO, verification.caFile.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      return;
    }
    if (!verification.caFolder.empty()) {
      set(CURLOPT_CAPATH, verification.caFolder.c_str());
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      return;
    }
    for (const char* name : {"REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"}) {
      if (const char* bundle = environment(name)) {
        // Trust changes only for an https:// address and a bundle other than
        // the system's own (which many machines name in these variables).
        if (https_ && !isSystemBundle(bundle))
          logger().warning(
              "The vesk server's certificate is checked against the authorities in {} from the environment "
              "variable {} instead of the system's; name the file in vesk -> connection_options -> "
              "verify_certificate to make it part of the configuration.",
              quoteText(bundle), name);
        set(CURLOPT_CAINFO, bundle);
        return;
      }
    }
  }

  bool isSystemBundle(const char* bundle) const {
    char* system = nullptr;
    if (curl_easy_getinfo(curl_, CURLINFO_CAINFO, &system) != CURLE_OK || !system) return false;
    std::error_code ec;
    const auto mine = std::filesystem::canonical(bundle, ec);
    if (ec) return false;
    const auto theirs = std::filesystem::canonical(system, ec);
    return !ec && mine == theirs;
  }

  template <typename T>
  void set(CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(curl_, option, value);
    if (rc != CURLE_OK) {
      throw Failure(fmt::format("Could not set up the HTTP session for the vesk server: {}", curl_easy_strerror(rc)));
    }
  }

  // A return short of the piece's size makes curl give the call up.
  static std::size_t onData(char* data, std::size_t size, std::size_t count, void* session) {
    auto* self = static_cast<CurlSession*>(session);
    const std::size_t piece = size * count;
    if (self->answerUnread_) return piece;  // nobody reads it
    if (self->body_.empty() && !self->reserveAnnouncedLength()) return 0;
    if (piece > self->limits_.answerBytes - self->body_.size()) {
      self->answerTooLarge_ = true;
      return 0;
    }
    self->body_.append(data, piece);
    return piece;
  }

  // One allocation for the whole answer instead of a chain of doublings
  // that copy it again each time. False when the announced length is past
  // the limit, which then fails the call before anything is read.
  bool reserveAnnouncedLength() {
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length <= 0) return true;
    if (static_cast<std::uint64_t>(length) > limits_.answerBytes) {
      answerTooLarge_ = true;
      return false;
    }
    body_.reserve(static_cast<std::size_t>(length));
    return true;
  }

  static int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    if (interruptRequested()) return 1;
    auto* self = static_cast<CurlSession*>(data);
    if (std::chrono::steady_clock::now() > self->deadline_) {
      self->deadlinePassed_ = true;
      return 1;
    }
    if (!self->answerUnread_) return 0;
    if (!self->sent_) {
      if (!self->requestWentOut()) return 0;
      self->sent_ = true;
      self->sentAt_ = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - self->sentAt_ > kUnreadAnswerWait ? 1 : 0;
  }

  // Called before each send of a request, on a new or a reused connection. A
  // second send means that the server closed the reused connection without
  // answering the first.
  static int onSend(void* data, char*, char*, int, int) {
    auto* self = static_cast<CurlSession*>(data);
    if (++self->sends_ > 1 && !self->mayResend_) {
      self->resendRefused_ = true;
      return CURL_PREREQFUNC_ABORT;
    }
    ++g_requestsSent;
    return CURL_PREREQFUNC_OK;
  }

  CURL* curl_ = nullptr;
  CallLimits limits_;
  std::vector<std::string> credentialForms_;
  std::string endpoint_;
  std::string printableEndpoint_;
  std::string username_;
  std::string host_;
  bool https_;
  bool verify_;
  std::size_t headerBytes_;
  std::string url_;
  std::string body_;
  int status_ = 0;
  int sends_ = 0;
  bool mayResend_ = true;
  bool resendRefused_ = false;
  bool answerUnread_ = false;
  bool sent_ = false;  // the request of a call whose answer is not read went out at sentAt_
  std::chrono::steady_clock::time_point sentAt_;
  std::chrono::steady_clock::time_point deadline_;  // of the call in progress
  bool deadlinePassed_ = false;
  bool answerTooLarge_ = false;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace

std::string percentEncode(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3 / 2 + 16);
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (isSafeQueryChar(u)) {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 0xf];
    }
  }
  return out;
}

std::optional<std::string> RequestLimit::refusal(std::size_t bytes) const {
  if (bytes < maxBytes) return std::nullopt;
  return fmt::format("the request is {} bytes long, larger than the {} bytes that the HTTP client sends", bytes,
                     maxBytes);
}

std::size_t percentEncodedLength(std::string_view text) {
  std::size_t length = 0;
  for (const char c : text) length += isSafeQueryChar(static_cast<unsigned char>(c)) ? 1 : 3;
  return length;
}

std::string getVeskEndpointAddress(const std::string& address) {
  std::string endpoint = text::stripAscii(address);
  if (endpoint.ends_with("/rpc")) return endpoint;
  if (!endpoint.ends_with('/')) endpoint += '/';
  endpoint += "rpc";
  return endpoint;
}

std::string printableEndpoint(const std::string& address) {
  return withoutUserInfo(getVeskEndpointAddress(address));
}

std::string ProxyChoice::printable() const { return withoutUserInfo(url); }

std::string ProxyChoice::describe() const {
  return fmt::format(", proxy {} (from {})", quoteText(printable()), source);
}

std::optional<ProxyChoice> proxyFor(const settings::VeskConnection& connection) {
  if (connection.proxy) {
    if (connection.proxy->empty()) return std::nullopt;
    return ProxyChoice{*connection.proxy, "vesk -> connection_options -> proxy", false};
  }
  const std::string endpoint = getVeskEndpointAddress(connection.address);
  std::vector<const char*> names;
  if (isHttps(endpoint)) names = {"https_proxy", "HTTPS_PROXY"};
  else names = {"http_proxy"};  // never HTTP_PROXY, which a CGI request can set
  names.insert(names.end(), {"all_proxy", "ALL_PROXY"});
  for (const char* name : names) {
    const char* url = environment(name);
    if (!url) continue;
    const char* exclusions = environment("no_proxy");
    if (!exclusions) exclusions = environment("NO_PROXY");
    if (exclusions && excludedByNoProxy(hostOf(endpoint), exclusions)) return std::nullopt;
    return ProxyChoice{url, name, true};
  }
  return std::nullopt;
}

std::unique_ptr<Session> getSession(const settings::VeskConnection& connection) {
  const std::string endpoint = getVeskEndpointAddress(connection.address);
  logger().debug("Verify certificate? {}", connection.verifyCertificate.written);
  const std::optional<ProxyChoice> proxy = proxyFor(connection);
  if (proxy) warnAboutProxy(endpoint, *proxy);
  auto session = std::make_unique<CurlSession>(endpoint, connection.username, connection.password,
                                               verificationFrom(connection.verifyCertificate),
                                               connection.limits.get(), proxy);
  warnAboutWeakChannel(endpoint, connection.verifyCertificate.enabled);
  return session;
}

std::string describeHttpStatus(int status) {
  if (status == 0) return "HTTP status unknown";
  return fmt::format("HTTP status {}", status);
}

std::uint64_t requestsSent() { return g_requestsSent.load(); }

void disableInsecureRequestWarning() { g_insecureWarning.store(false); }

}  // namespace vdc::vesk
