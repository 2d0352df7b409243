/*
 * Starts slapd servers on first use and opens reader connections to them, by URL or by LDAP over
 * TLS. Each server sits in a function-local static, so the tests of one program share it, and
 * entries written by one test are there for the next. Option maps go through optionsOf before they
 * reach the connection code. The log recorder hangs on the root logger while it lives and puts the
 * earlier level back at its end.
 */
#include "test_directory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/logging/logging.h"
#include "common/logging/record.h"
#include "directoryconnector/ldap/search.h"
#include "support/search_results.h"

namespace vdc::test {

namespace {
std::string testLdif() {
  std::ifstream in(std::string(VDC_SOURCE_DIR) + "/tests/support/ldap/ldap_tests.ldif");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
}  // namespace

SlapdFixture& testDirectory() {
  // The static is built once, on the first call, and destroyed at program exit, so the returned
  // reference stays valid for the whole of a test.
  static std::unique_ptr<SlapdFixture> directory = SlapdFixture::start(testLdif());
  return *directory;
}

SlapdFixture& directoryWithoutTls() {
  static std::unique_ptr<SlapdFixture> directory = SlapdFixture::start("", SlapdOptions{.tls = false});
  return *directory;
}

SlapdFixture& directoryForAnotherName() {
  static std::unique_ptr<SlapdFixture> directory =
      SlapdFixture::start("", SlapdOptions{.certificateNames = "DNS:directory.invalid"});
  return *directory;
}

SlapdFixture& directoryWithOddLdapsPort() {
  static std::unique_ptr<SlapdFixture> directory = SlapdFixture::start("", SlapdOptions{.usualLdapsPort = false});
  return *directory;
}

// Reads the base from the running fixture, so the first call may start the server.
std::string ouBase(const std::string& name) { return "ou=" + name + "," + testDirectory().base; }

Value trustingOptions() { return Value::map({{"verify", testDirectory().caFile}}); }

settings::DirectoryConnectionOptions optionsOf(const Value& map) {
  return settings::DirectoryConnectionOptions::fromMap(map);
}

std::unique_ptr<ldap::DirectoryConnection> connectReader(const Value& options) {
  const SlapdFixture& d = testDirectory();
  return ldap::directoryConnection(d.url, d.userDn, d.userPassword, optionsOf(options));
}

std::unique_ptr<ldap::DirectoryConnection> connectReaderLdaps(const Value& options) {
  return connectLdaps(testDirectory(), options);
}

std::unique_ptr<ldap::DirectoryConnection> connectLdaps(const SlapdFixture& d, const Value& options) {
  const settings::DirectoryConnectionOptions typed = optionsOf(options);
  // Port 7636 can be reached with a plain ldap URL. For another port the description is parsed
  // from the server's usual URL, then its port and TLS flag are overwritten before the connection
  // opens.
  if (d.ldapsPort == 7636) return ldap::directoryConnection("ldap://127.0.0.1:7636", d.userDn, d.userPassword, typed);
  ldap::ServerDescription server = ldap::getServer(d.url, typed);
  server.port = d.ldapsPort;
  server.useSsl = true;
  return ldap::openDirectoryConnection(server, d.userDn, d.userPassword, typed);
}

std::vector<Value> drain(Generator<Value> stream) {
  std::vector<Value> items;
  for (Value& item : stream) items.push_back(item);
  return items;
}

std::vector<std::string> dnsOf(const std::vector<Value>& results) {
  std::vector<std::string> dns;
  for (const Value& r : results) {
    const Value dn = ldap::entryDn(r);
    // Writes one entry per result, so positions in the returned list match those in the input.
    dns.push_back(dn.isString() ? dn.asString() : "<ref>");
  }
  return dns;
}

int openDescriptors() {
  int count = 0;
  // The iterator holds a descriptor on the folder while it counts, and that one is counted too.
  // Compare two calls with each other instead of reading one as an absolute number.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

struct RecordedLog::Recorder : logging::Handler {
  std::vector<std::pair<int, std::string>> records;
  void emit(logging::LogRecord& record) override { records.emplace_back(record.levelno, record.message); }
  std::string kindName() const override { return "RecordedLog"; }
};

// The old level is saved in the initialiser list, before the body lowers the level to SECRET.
RecordedLog::RecordedLog() : recorder_(std::make_shared<Recorder>()), previousLevel_(logger().level()) {
  logger().addHandler(recorder_);
  logger().setLevel(logging::SECRET);
}

RecordedLog::~RecordedLog() {
  logger().setLevel(previousLevel_);
  // The raw pointer is still valid here, because recorder_ is released only after this body ends.
  logger().removeHandler(recorder_.get());
}

std::vector<std::string> RecordedLog::at(int level) const {
  std::vector<std::string> messages;
  for (const auto& [recordLevel, message] : recorder_->records)
    if (recordLevel == level) messages.push_back(message);
  return messages;
}

std::vector<std::pair<int, std::string>> RecordedLog::all() const { return recorder_->records; }

bool RecordedLog::mentions(const std::string& text) const {
  return std::any_of(recorder_->records.begin(), recorder_->records.end(),
                     [&](const auto& record) { return record.second.find(text) != std::string::npos; });
}

}  // namespace vdc::test
