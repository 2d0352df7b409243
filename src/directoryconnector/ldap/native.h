// libldap's side of a DirectoryConnection; only this module's sources see it.
#pragma once

#include <ldap.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "directoryconnector/ldap/connection.h"

namespace vdc::ldap {

struct MessageFree {
  void operator()(LDAPMessage* message) const { ldap_msgfree(message); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

struct DirectoryConnection::Native {
  LDAP* ld = nullptr;
  Timeouts timeouts;
  /// The connection's socket, recorded by a connect callback that libldap
  /// keeps for the life of the handle.
  std::atomic<int> socket{-1};
  ldap_conncb socketCallback{};

  // slapd keeps the state of one paged search per connection: a second paged
  // search on it invalidates the cookie of the first. So a paged search that
  // starts while another one is unfinished runs on a spare connection to the
  // same server as the same user, opened when first needed.
  std::shared_ptr<bool> pagingBusy = std::make_shared<bool>(false);
  std::vector<std::unique_ptr<DirectoryConnection>> spares;
  ServerDescription server;
  std::string user;
  std::string password;
  bool startTls = false;
  /// libldap's LDAP_OPT_X_TLS_* demand on the server's certificate.
  int requireCertificate = LDAP_OPT_X_TLS_NEVER;
  /// The GnuTLS priorities of the handle: TLS_PRIORITIES, but for a probe.
  const char* tlsPriorities = TLS_PRIORITIES;

  Native() = default;
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  /// Unbinding frees the handle and closes the socket.
  ~Native() {
    if (ld) ldap_unbind_ext(ld, nullptr, nullptr);
  }

  /// Sends a search (a subtree search unless `scope` says otherwise) and
  /// returns its message id. An unparsable filter fails here, before anything
  /// is sent. No attributes ask for none ("1.1").
  int sendSearch(const std::string& base, const std::string& filter, const std::set<std::string>& attributes,
                 LDAPControl** serverControls, int scope = LDAP_SCOPE_SUBTREE);
  /// The next message of request `msgid`. Waits in short slices so that Ctrl-C
  /// is noticed (raises Interrupted); fails, naming `what`, when the server
  /// stays silent past the answer limit, when `searchDeadline` (set by a
  /// search to its start plus the search limit) has passed, or when the
  /// connection breaks. Abandons the request whenever it fails.
  Message awaitMessage(int msgid, const std::string& what,
                       std::chrono::steady_clock::time_point searchDeadline =
                           std::chrono::steady_clock::time_point::max());
  /// Asks the server to stop working on a request; errors are ignored.
  void abandon(int msgid) noexcept;
  /// The result code and diagnostic message of a result message.
  OperationResult parseResult(LDAPMessage* message, LDAPControl*** controls = nullptr);
  /// Fails, naming `what`, with libldap's text and diagnostic for `code`,
  /// followed by `reason` when it is not empty.
  [[noreturn]] void fail(const std::string& what, int code, const std::string& reason = "") const;
};

/// The right to run one paged search on a connection, from its first page to
/// its last. Safe to release after the connection is gone.
class PagingLease {
 public:
  PagingLease(DirectoryConnection::Native& native, std::shared_ptr<bool> busy)
      : native_(&native), busy_(std::move(busy)) {
    *busy_ = true;
  }
  PagingLease(PagingLease&& other) noexcept = default;
  PagingLease& operator=(PagingLease&&) = delete;
  ~PagingLease() {
    if (busy_) *busy_ = false;
  }
  DirectoryConnection::Native& native() const { return *native_; }

 private:
  DirectoryConnection::Native* native_;
  std::shared_ptr<bool> busy_;
};

/// A connection for a new paged search: this one when no paged search is
/// unfinished on it, else a free or new spare.
PagingLease leasePaging(DirectoryConnection& connection);

}  // namespace vdc::ldap
