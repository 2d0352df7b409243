/*
 * Finds and starts the programs behind the test servers and makes their certificates with openssl.
 * Short commands go through runProgram and must succeed, while a server is forked directly and
 * left running, its pid handed to the caller, who has to stop and reap it. Failures in the parent
 * are thrown as std::runtime_error, so a fixture can abandon its start at any step.
 */
#include "support/server_tools.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/paths.h"

namespace vdc::test {

std::string findProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The system folders come last, so a program in PATH wins. With PATH unset the text starts with
  // a colon, and the empty part before it is skipped below.
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  throw std::runtime_error("program not found: " + name + " (run scripts/setup.sh)");
}

// Writes the text as it stands and replaces earlier contents. No newline is added, because the
// LDAP tools take the whole of a -y file as the password.
void writePrivateFile(const std::string& path, const std::string& text) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  // The inner block has closed the stream by now, so the contents are flushed before the mode is
  // set.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void runChecked(const std::vector<std::string>& argv, const std::string& input) {
  const ProcessResult result = runProgram(argv, {}, input);
  if (result.status != 0) {
    std::string command;
    for (const auto& a : argv) command += a + " ";
    throw std::runtime_error("failed (" + std::to_string(result.status) + "): " + command + "\n" + result.out +
                             result.err);
  }
}

// Returns as soon as the fork is done, without knowing whether the program could be run: a failed
// execv shows up later as exit status 127 from waitpid. The argument array is built before the
// fork, so the child only has to use it.
pid_t startServer(const std::vector<std::string>& argv, const std::string& logFile, bool ownGroup) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    // The setting survives execv, so it also holds for the server program itself.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  // Set from both sides: a signal to the group must not find it unformed.
  if (ownGroup) setpgid(pid, pid);
  return pid;
}

void makeTestCertificates(const std::string& dir, const std::string& names) {
  const std::string openssl = findProgram("openssl");
  const std::vector<std::string> ecKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Each call makes a new EC key along with its certificate or request. -nodes leaves the key
  // without a passphrase, so a server can load it unattended.
  auto req = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {openssl, "req"};
    argv.insert(argv.end(), ecKey.begin(), ecKey.end());
    argv.insert(argv.end(), args.begin(), args.end());
    runChecked(argv);
  };
  req({"-x509", "-days", "2", "-subj", "/CN=vdc test CA", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem"});
  req({"-x509", "-days", "2", "-subj", "/CN=vdc unrelated CA", "-keyout", dir + "/other-ca.key", "-out",
       dir + "/other-ca.pem"});
  // Without -x509 this makes a signing request, not a certificate. The test CA signs it in the
  // last step, so ca.pem and ca.key must exist by then.
  req({"-subj", "/CN=vdc test directory", "-keyout", dir + "/server.key", "-out", dir + "/server.csr"});
  // These extensions enter the certificate at signing, through -extfile; clients compare the
  // address they connect to with subjectAltName.
  writePrivateFile(dir + "/server.ext",
                   "subjectAltName=" + names + "\n"
                   "basicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n");
  runChecked({openssl, "x509", "-req", "-days", "2", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey",
              dir + "/ca.key", "-CAcreateserial", "-extfile", dir + "/server.ext", "-out", dir + "/server.pem"});
}

}  // namespace vdc::test
