// The one LDAP connection of a run, over OpenLDAP's libldap.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/failures.h"
#include "common/value.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::ldap {

/// The GnuTLS priorities of every directory connection: TLS 1.2 and later,
/// key exchanges with forward secrecy only (no static RSA), no CBC with SHA-1.
extern const char* const TLS_PRIORITIES;

/// How a server is reached; the result of getServer.
struct ServerDescription {
  std::string address;       // bare host when a port is given, else the whole URL
  std::optional<int> port;   // 1..65535, or none
  bool useSsl = false;       // TLS transport from the first byte
  bool validateCertificate = true;
  std::string caFile;        // empty: the system's default authorities

  /// The URL handed to libldap. Without a port the scheme decides the default
  /// port; a TLS transport turns the scheme "ldap" into "ldaps".
  std::string uri() const;
  /// One line for the log, e.g. "ldaps://dc1:636 - TLS transport".
  std::string describe() const;
  /// The TLS settings in one line, e.g. "validation required, CA file '/x.pem'".
  std::string describeTls() const;
};

ServerDescription getServer(const std::string& address, const settings::DirectoryConnectionOptions& options);

/// How long to wait. The answer limit counts silence: a long search that
/// keeps delivering messages never runs into it, but into the search limit,
/// which counts the whole of one search request (a plain search, or one page
/// of a paged search), so that a server trickling entries cannot hold the run.
struct Timeouts {
  std::chrono::milliseconds connect{std::chrono::seconds(30)};  // TCP connect and TLS handshake
  std::chrono::milliseconds answer{std::chrono::seconds(60)};   // silence while awaiting an answer
  std::chrono::milliseconds search{std::chrono::seconds(300)};  // `search_timeout`: one search request
};

/// An open, bound connection: the real Directory. Destroying it unbinds and
/// closes the socket. Single-threaded; several searches may be in progress on
/// it at once, each waiting only for the messages of its own request.
class DirectoryConnection : public Directory {
 public:
  /// libldap's side of the connection (native.h), kept out of this header so
  /// that its users need not see <ldap.h>.
  struct Native;

  ~DirectoryConnection() override;
  DirectoryConnection(const DirectoryConnection&) = delete;
  DirectoryConnection& operator=(const DirectoryConnection&) = delete;

  const ServerDescription& server() const { return server_; }
  bool readOnly() const { return readOnly_; }
  /// Whether TLS protects the connection (TLS transport or StartTLS).
  bool tlsActive() const { return tlsActive_; }
  /// One line for the log; never holds the password.
  std::string describe() const;

  Generator<SearchEntry> search(std::string base, std::string filter, std::set<std::string> attributes) override;
  /// A paged search that starts while another is unfinished runs on a spare
  /// connection (native.h says why).
  Generator<SearchEntry> pagedSearch(std::string base, std::string filter, std::set<std::string> attributes,
                                     std::int64_t pageSize) override;
  /// Deletes the entry. Fails without sending anything when the connection is
  /// read-only; a refusal by the server is returned, not raised.
  OperationResult deleteEntry(const std::string& dn) override;
  /// The one entry named `dn` (the root DSE for the empty name), with the
  /// attributes asked for; none when the directory shows no such entry.
  std::optional<SearchEntry> readEntry(const std::string& dn, std::set<std::string> attributes);

  Native& native() const { return *native_; }

 private:
  friend std::unique_ptr<DirectoryConnection> openDirectoryConnection(const ServerDescription&, const std::string&,
                                                                      const std::string&,
                                                                      const settings::DirectoryConnectionOptions&,
                                                                      const Timeouts&);
  DirectoryConnection(ServerDescription server, bool readOnly, const Timeouts& timeouts);

  ServerDescription server_;
  bool readOnly_;
  bool tlsActive_ = false;
  std::string user_;
  std::unique_ptr<Native> native_;
};

/// Opens and binds the connection; the returned object closes it when destroyed.
std::unique_ptr<DirectoryConnection> directoryConnection(const std::string& address,
                                                         const std::string& user,
                                                         const std::string& password,
                                                         const settings::DirectoryConnectionOptions& options,
                                                         const Timeouts& timeouts = {});

/// Opens and binds a connection to a described server with the options'
/// `startTls` and `readOnly`; the TLS settings come from the description.
std::unique_ptr<DirectoryConnection> openDirectoryConnection(const ServerDescription& server,
                                                             const std::string& user, const std::string& password,
                                                             const settings::DirectoryConnectionOptions& options,
                                                             const Timeouts& timeouts = {});

}  // namespace vdc::ldap
