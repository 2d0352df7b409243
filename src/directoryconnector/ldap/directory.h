// The directory as the rest of the connector sees it: subtree searches that
// hand over one kind of result, and the deletion of an entry. The LDAP
// connection (connection.h) is the real one; the tests have one in memory for
// the logic that a real server adds nothing to.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/generator.h"
#include "common/value.h"

namespace vdc::ldap {

/// A failure reported by the LDAP client or by the directory. `code` is the
/// LDAP result code (negative for the client's own errors).
class DirectoryFailure : public Failure {
 public:
  DirectoryFailure(const std::string& message, int code) : Failure(message), code_(code) {}
  int code() const noexcept { return code_; }
  const char* kind() const noexcept override { return "DirectoryError"; }

 private:
  int code_;
};

/// The directory refused the bind (a wrong password, an unknown DN, ...).
class BindFailure : public DirectoryFailure {
 public:
  using DirectoryFailure::DirectoryFailure;
};

/// The LDAP result code of a search base that does not exist.
inline constexpr int NO_SUCH_OBJECT = 32;

/// The protocol's name of a result code ("invalidCredentials"); empty when unknown.
std::string resultCodeName(int code);
/// "49 invalidCredentials: Invalid credentials", plus "; server message: '...'"
/// when the server sent a diagnostic message.
std::string describeResult(int code, const std::string& diagnostic);

/// The outcome of a write operation.
struct OperationResult {
  int code = 0;
  std::string diagnostic;
  bool ok() const { return code == 0; }
  std::string text() const { return describeResult(code, diagnostic); }
};

/// One search result: an entry with its name and attributes, or a reference
/// to another server.
struct SearchEntry {
  /// The entry's distinguished name as the directory wrote it; empty for a reference.
  std::string dn;
  /// The entry's attributes: a map from the name as the directory returned
  /// it to the list of its values (texts; a value that is not UTF-8 in
  /// base64). An empty map for a reference.
  Value attributes = Value::newMap();
  /// Whether this is a reference, and the URLs it points to.
  bool isReference = false;
  std::vector<std::string> uris;
};

/// "Search below 'BASE' with filter 'FILTER'", how failures name a search.
std::string describeSearch(const std::string& base, const std::string& filter);

class Directory {
 public:
  virtual ~Directory() = default;

  /// Subtree search without paging: entries only. The whole result is
  /// received before the first entry is handed on, and a search that ends
  /// with any result code but success hands on nothing (DirectoryFailure
  /// with the code). No attributes ask for none. Nothing is sent before the
  /// first pull.
  virtual Generator<SearchEntry> search(std::string base, std::string filter, std::set<std::string> attributes) = 0;
  /// Subtree search in pages of `pageSize` results: entries and references.
  /// The next page is asked for only when the consumer wants the item after
  /// the last of the current page; at most one page is held, and a page that
  /// ends in failure hands on nothing. Several may be under way at once.
  virtual Generator<SearchEntry> pagedSearch(std::string base, std::string filter,
                                             std::set<std::string> attributes, std::int64_t pageSize) = 0;
  /// Deletes the entry; a refusal by the directory is returned, not raised.
  virtual OperationResult deleteEntry(const std::string& dn) = 0;
};

}  // namespace vdc::ldap
