/*
 * Prepares a folder with a configuration that points the connector at a test directory and the
 * simulator, then runs the built program on it. configure() writes the file and keeps its text,
 * start() launches the program in the background, and run() adds a bounded wait to that. The free
 * functions supply the directory's entries and inspect what the run left behind: requests, secrets
 * in output, and the final line.
 */
#include "faults/fault_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/text.h"
#include "directoryconnector/vesk/session.h"
#include "support/paths.h"
#include "support/shared_fixture.h"

namespace vdc::test {

std::string poolDirectoryLdif() {
  // The parent ou comes first, since a server refuses an entry whose parent does not exist yet.
  // The blank line before each dn ends the previous record.
  std::string ldif = "dn: ou=Pool,dc=example,dc=org\nobjectClass: organizationalUnit\nou: Pool\n";
  for (int i = 1; i <= kPoolSize; ++i) {
    const std::string n = std::to_string(i);
    ldif += "\ndn: cn=pc" + n + ",ou=Pool,dc=example,dc=org\nobjectClass: computer\ncn: pc" + n +
            "\noneTimePassword: otp-secret-" + n + "\n";
  }
  return ldif;
}

namespace {

std::unique_ptr<SlapdFixture>& sharedSlot = newSharedFixture<SlapdFixture>();

}  // namespace

SlapdFixture& sharedDirectory() {
  auto& slapd = sharedSlot;
  // Started once and then reused by later callers, so a test that stops or freezes the server must
  // take ownDirectory() instead.
  if (!slapd) slapd = ownDirectory();
  return *slapd;
}

std::unique_ptr<SlapdFixture> ownDirectory() { return SlapdFixture::start(poolDirectoryLdif(), {.tls = false}); }

// The directory is held by reference and must outlive this object. dir_ is declared before
// configFile_, which is built from it.
FaultRun::FaultRun(const SlapdFixture& directory, const SimulatorFixture& sim)
    : directory_(directory), dir_(makeTempDir("vdc-fault")), configFile_(dir_ + "/connector.yml") {
  configure({directory.url, sim.baseUrl(), sim.username(), sim.password()});
}

void FaultRun::configure(const RunConfig& config) {
  config_ = config;
  const std::string indent = config.tabs ? "\t" : "  ";
  const SlapdFixture& reader = directory_;
  // Empty stands for the right password, so an empty bind password cannot be configured this way.
  const std::string password = config.directoryPassword.empty() ? reader.userPassword : config.directoryPassword;
  std::string passwordLine = "password: " + password;
  if (config.directoryPasswordInFile) {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // configuration names it.
    std::ofstream(passwordFile(), std::ios::binary | std::ios::trunc) << password << "\n";
    passwordLine = "passwordFile: " + passwordFile();
  }
  // Only the directory branch uses the chosen indent. The behaviour extras land inside flow braces
  // and so start with a comma; the vesk extras are whole lines indented by two spaces. With 8
  // computers and a limit of 2, the search needs several pages.
  written_ = "directory:\n" + indent + "address: " + config.directoryUrl + "\n" + indent + "user: " + reader.userDn +
             "\n" + indent + passwordLine + "\n" + indent + "search_base: " + reader.base +
             "\n" + indent + "search_query_computers: (objectClass=computer)\n" + indent +
             "connection_options: {start_tls: false, paged_search_limit: 2}\n"
             "behaviour: {root_dir_in_vesk: root, write_changes_to_vesk: true" + config.behaviour + "}\n"
             "vesk:\n  address: " + config.veskAddress + "\n  username: " + config.veskUsername + "\n  password: '" +
             config.veskPassword + "'\n  connection_options: {verify_certificate: true}\n" + config.vesk +
             "mapping: {client: {id: cn, oneTimePassword: oneTimePassword}}\n" + config.topLevel;
  std::ofstream(configFile_, std::ios::binary | std::ios::trunc) << written_;
}

// Two spaces per tab is the indent used without tabs, so both variants end in the same text.
std::string FaultRun::convertedConfig() const { return text::replaceAll(written_, "\t", "  "); }

std::unique_ptr<BackgroundProgram> FaultRun::start(const std::vector<std::string>& more) const {
  std::vector<std::string> argv{builtProgram("run-vesk-directory-connector"), "--config", configFile_, "--log-file",
                                dir_ + "/run.log", "--log-level-stderr", "9", "--log-level-file", "9"};
  argv.insert(argv.end(), more.begin(), more.end());
  return std::make_unique<BackgroundProgram>(argv);
}

ProcessResult FaultRun::run(const std::vector<std::string>& more) const {
  auto program = start(more);
  ProcessResult result = program->wait(std::chrono::seconds(60));
  // Added after the program's own output, so a killed run cannot pass endsInterrupted().
  if (program->hung()) result.err += "\n(killed: the run did not end)";
  return result;
}

std::string FaultRun::log() const { return readFile(dir_ + "/run.log"); }

std::vector<std::string> secretTexts(const SlapdFixture& directory, const SimulatorFixture& sim) {
  // The password is listed in each form a request may carry it: plain, percent-encoded, and as the
  // base64 of user:password used by HTTP Basic authentication.
  std::vector<std::string> texts{sim.password(), vesk::percentEncode(sim.password()),
                                 text::base64(sim.username() + ":" + sim.password()), directory.userPassword};
  for (int i = 1; i <= kPoolSize; ++i) texts.push_back("otp-secret-" + std::to_string(i));
  return texts;
}

std::vector<std::string> methodsReceived(const SimulatorFixture& sim) {
  std::vector<std::string> methods;
  // Kept in a variable so that it lives as long as the loop over its list.
  const Value requests = sim.requestObjects();
  for (const Value& request : requests.asList()) methods.push_back(request.get("method").plainText());
  return methods;
}

bool awaitRequests(const SimulatorFixture& sim, std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The count is checked before the deadline, so a request that arrives during the last sleep
  // still counts.
  while (sim.requests().asList().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

bool endsInterrupted(const std::string& err) { return err.ends_with("Interrupted\n"); }

}  // namespace vdc::test
