// The HTTP session with the vesk server: one connection reused for every call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/failures.h"
#include "common/value.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::vesk {

/// "vesk directory connector/" and the version, sent as the User-Agent of every request.
extern const char* const USERAGENT;

/// A call that changes the server, which the server took and then closed the
/// connection without answering: it may have been carried out, so it was not
/// sent again.
class UnansweredCall : public OSFailure {
 public:
  using OSFailure::OSFailure;
};

/// The length of request that the HTTP client sends.
struct RequestLimit {
  /// The bytes of every request besides the call's percent-encoded JSON (the
  /// endpoint with its '?', the request line and the headers).
  std::size_t fixedBytes = 0;
  /// Every request is shorter than this.
  std::size_t maxBytes = 0;
  /// Why a request of `bytes` bytes in all is not sent, or nothing.
  std::optional<std::string> refusal(std::size_t bytes) const;
};

/// One call: sends the JSON text of an action (percent-encoded into the query
/// string of a GET to the endpoint) and returns the response body.
///
/// When the server closes a kept-alive connection without answering, the HTTP
/// client sends the call again on a new connection. That is harmless for a
/// query (get, send); a call that changes the server goes through getOnce or
/// sendOnce, which fail with UnansweredCall instead.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::string get(const std::string& jsonText) = 0;
  /// Sends a call whose answer nobody reads (the exit call): only a failure
  /// to send it fails.
  virtual void send(const std::string& jsonText) { get(jsonText); }
  /// get for a call that must not reach the server twice.
  virtual std::string getOnce(const std::string& jsonText) { return get(jsonText); }
  /// send for a call that must not reach the server twice; a call that went
  /// out once counts as sent.
  virtual void sendOnce(const std::string& jsonText) { send(jsonText); }
  /// Whether the last call went out twice: the server closed the kept-alive
  /// connection without answering, and the call was sent on a new one.
  virtual bool lastCallResent() const { return false; }
  /// HTTP status of the last answer, 0 when unknown (used in messages only).
  virtual int lastStatus() const { return 0; }
  /// The endpoint's URL and the user name, as messages show them (the URL
  /// without any "user:password@"); empty when unknown.
  virtual std::string endpoint() const { return {}; }
  virtual std::string username() const { return {}; }
  /// How long this session's requests may be; none when it sends any length.
  virtual std::optional<RequestLimit> requestLimit() const { return std::nullopt; }
  /// The forms in which the session's password travels (as written, percent-
  /// encoded, inside the Authorization header); an answer shown in a message
  /// has them taken out, in case the server echoes the request.
  virtual std::vector<std::string> credentialForms() const { return {}; }
};

/// The proxy that the requests to the server go through, and what chose it.
struct ProxyChoice {
  std::string url;     ///< as given (it may hold "user:password@")
  std::string source;  ///< the setting's name, or the environment variable's
  bool fromEnvironment = false;
  /// The URL as messages show it, without "user:password@".
  std::string printable() const;
  /// ", proxy 'URL' (from SOURCE)", as the start line shows it.
  std::string describe() const;
};

/// The proxy for the connection's server, or none. The setting
/// `connection_options -> proxy` decides when given ("" for none); without it
/// the environment does, as libcurl reads it: `http_proxy` (lower case only)
/// for an http:// address, `https_proxy` or `HTTPS_PROXY` for https://, then
/// `all_proxy` or `ALL_PROXY`, unless `no_proxy` or `NO_PROXY` names the host
/// ("*", the host, or a domain it is in).
std::optional<ProxyChoice> proxyFor(const settings::VeskConnection& connection);

/// Opens a session; the returned object closes it (and its connection) when destroyed.
///
/// Time limits: 30 s to connect (TLS handshake included); a call is given up
/// when no byte has arrived for 300 s, and in any case when it is not done
/// after `call_timeout` seconds of `connection_options` (default 300), so
/// that a server trickling its answer cannot hold the run. An answer larger
/// than `max_answer_size` MiB (default 64) fails the call as it arrives. A
/// call sent without reading its answer waits for it 3 s at most. A request
/// larger than the HTTP client sends (1 MiB) fails before it is sent.
/// A certificate check that is switched off switches verification off; a
/// CA path names a CA file or a folder of hashed CA certificates, trusted
/// alone (a missing path fails here). Otherwise the CA bundle named by
/// REQUESTS_CA_BUNDLE or CURL_CA_BUNDLE is trusted instead of the system's,
/// when set, with a WARNING naming the variable and the file. The proxy is
/// the one proxyFor chooses, and no other; one from the environment is a
/// WARNING naming it and its variable, and a failure when neither the
/// address nor the proxy is TLS (the password would reach the proxy in
/// clear). Ctrl-C aborts a call in progress and raises Interrupted.
std::unique_ptr<Session> getSession(const settings::VeskConnection& connection);

std::string getVeskEndpointAddress(const std::string& address);
/// The endpoint of an address as messages show it: without "user:password@".
std::string printableEndpoint(const std::string& address);

/// The query-string form of a text: letters, digits and - . _ ~ ! $ ' ( ) * , / : ? [ ]
/// stay, every other byte becomes %XX with upper-case hex digits.
std::string percentEncode(std::string_view text);
/// The length of percentEncode(text), found without writing it.
std::size_t percentEncodedLength(std::string_view text);

/// The HTTP status of an answer as failure messages show it. (A refused
/// login, 401, has a message of its own where the answer is read.)
std::string describeHttpStatus(int status);

/// The HTTP requests that sessions of this process have sent so far, a call
/// that went out twice counting twice.
std::uint64_t requestsSent();

/// Silences, for the rest of the process, the warning logged for each HTTPS
/// request sent without certificate verification.
void disableInsecureRequestWarning();

}  // namespace vdc::vesk
