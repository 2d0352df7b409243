// The test directory of ldap_tests: one slapd per test program, started on
// first use, holding tests/support/ldap/ldap_tests.ldif.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/generator.h"
#include "common/logging/handlers.h"
#include "common/value.h"
#include "directoryconnector/ldap/connection.h"
#include "support/slapd_fixture.h"

namespace vdc::test {

SlapdFixture& testDirectory();
/// A second server without certificates: it refuses StartTLS.
SlapdFixture& directoryWithoutTls();
/// A server whose certificate is issued for "directory.invalid" only.
SlapdFixture& directoryForAnotherName();
/// A server that speaks LDAP over TLS on a port other than 636 and 7636.
SlapdFixture& directoryWithOddLdapsPort();

/// "ou=<name>,dc=example,dc=org".
std::string ouBase(const std::string& name);

/// Connection options that trust the test CA.
Value trustingOptions();
/// A connection options map as the settings read it.
settings::DirectoryConnectionOptions optionsOf(const Value& map = Value::newMap());

/// Binds as the reader over plain LDAP with StartTLS (the options decide).
std::unique_ptr<ldap::DirectoryConnection> connectReader(const Value& options = trustingOptions());
/// Binds as the reader over LDAP over TLS. Through the address rules (port
/// 7636) when the server got that port, else through a server description.
std::unique_ptr<ldap::DirectoryConnection> connectReaderLdaps(const Value& options = trustingOptions());
/// Binds as the reader of `directory` over LDAP over TLS, the same way.
std::unique_ptr<ldap::DirectoryConnection> connectLdaps(const SlapdFixture& directory, const Value& options);

/// Pulls every item.
std::vector<Value> drain(Generator<Value> stream);
/// The DNs of entries, in order (references count as "<ref>").
std::vector<std::string> dnsOf(const std::vector<Value>& results);

/// The number of open file descriptors of this process.
int openDescriptors();

/// Records every message logged while it lives, with its framework level.
class RecordedLog {
 public:
  RecordedLog();
  ~RecordedLog();
  RecordedLog(const RecordedLog&) = delete;
  RecordedLog& operator=(const RecordedLog&) = delete;
  /// The messages logged at `level`, in order.
  std::vector<std::string> at(int level) const;
  /// Every message with its level, in the order logged.
  std::vector<std::pair<int, std::string>> all() const;
  /// Whether any message, at any level, contains `text`.
  bool mentions(const std::string& text) const;

 private:
  struct Recorder;
  std::shared_ptr<Recorder> recorder_;
  int previousLevel_;
};

}  // namespace vdc::test
