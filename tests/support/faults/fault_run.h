// Whole runs of the program against a throwaway slapd and the server
// simulator, for the fault tests: the directory, the configuration of a
// writing run, and the checks every outcome must pass.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/value.h"
#include "support/background_program.h"
#include "support/simulator.h"
#include "support/slapd_fixture.h"

namespace vdc::test {

/// The server state of a run that starts from scratch: the root group alone.
inline constexpr const char* kRootOnly = R"({"groups": [{"id": "root"}]})";

/// The number of computers in the pool directory.
inline constexpr int kPoolSize = 8;
/// The pool directory: computers pc1 to pc8 below ou=Pool, each with the
/// one-time password otp-secret-<n>.
std::string poolDirectoryLdif();

/// A slapd with the pool directory for the whole test program, started on first use.
SlapdFixture& sharedDirectory();
/// A slapd of its own with the pool directory, for a test that stops or freezes it.
std::unique_ptr<SlapdFixture> ownDirectory();

/// The settings of a writing run with a paged search of two entries a page.
struct RunConfig {
  std::string directoryUrl;
  std::string veskAddress;
  std::string veskUsername;
  std::string veskPassword;
  /// Indent the directory branch with tabs, which the program rewrites at start.
  bool tabs = false;
  /// The bind password; empty: the right one.
  std::string directoryPassword = {};
  /// Give it in a password file (FaultRun::passwordFile()) rather than in the configuration.
  bool directoryPasswordInFile = false;
  /// More members of the behaviour branch, as YAML flow text (", key: value, ...").
  std::string behaviour = {};
  /// More lines of the vesk branch ("  key: value\n").
  std::string vesk = {};
  /// More lines of the top level ("key: value\n").
  std::string topLevel = {};
};

/// A folder with a configuration file, a log file, and a way to run the program on them.
class FaultRun {
 public:
  FaultRun(const SlapdFixture& directory, const SimulatorFixture& sim);
  /// Rewrites the configuration file.
  void configure(const RunConfig& config);
  const RunConfig& config() const { return config_; }
  const std::string& configFile() const { return configFile_; }
  /// Where a bind password given in a file is written.
  std::string passwordFile() const { return dir_ + "/directory-password"; }
  /// The configuration file as written by configure(), and with tabs as spaces.
  std::string writtenConfig() const { return written_; }
  std::string convertedConfig() const;

  /// Starts a writing run logging at every level on standard error and in
  /// the log file, with more arguments after the usual ones.
  std::unique_ptr<BackgroundProgram> start(const std::vector<std::string>& more = {}) const;
  /// Runs it to the end (killed after a bound, see BackgroundProgram::hung).
  ProcessResult run(const std::vector<std::string>& more = {}) const;
  /// The log file so far.
  std::string log() const;

 private:
  const SlapdFixture& directory_;
  std::string dir_;
  std::string configFile_;
  RunConfig config_;
  std::string written_;
};

/// The texts that must never appear in any output: the passwords and one-time passwords.
std::vector<std::string> secretTexts(const SlapdFixture& directory, const SimulatorFixture& sim);

/// The method names of the requests the simulator received, oldest first.
std::vector<std::string> methodsReceived(const SimulatorFixture& sim);

/// Waits (at most `limit`) until the simulator has received `count` requests.
bool awaitRequests(const SimulatorFixture& sim, std::size_t count,
                   std::chrono::milliseconds limit = std::chrono::seconds(20));

/// Whether the text ends with the interrupt report.
bool endsInterrupted(const std::string& err);

}  // namespace vdc::test
