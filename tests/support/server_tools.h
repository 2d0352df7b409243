// What the throwaway directory servers of the tests share: certificates made
// with openssl at test time, and starting and running their programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vdc::test {

/// Makes in `dir`: ca.pem/ca.key (a test CA), other-ca.pem (a CA that issued
/// nothing here), and server.pem/server.key, issued by the test CA for
/// `names` (a subjectAltName value such as "IP:127.0.0.1,DNS:localhost").
void makeTestCertificates(const std::string& dir, const std::string& names);

/// The path of a program found in PATH or the usual system folders; fails
/// (std::runtime_error) naming scripts/setup.sh when it is missing.
std::string findProgram(const std::string& name);

/// Runs argv (no shell) with stdin text; fails with its output unless it ends with status 0.
void runChecked(const std::vector<std::string>& argv, const std::string& input = "");

/// Starts a server program (no shell) in the background with its output in
/// `logFile` and standard input from /dev/null. It receives SIGTERM when the
/// test program dies; with `ownGroup` it leads a process group of its own,
/// so that a signal to the group reaches whatever it forks.
pid_t startServer(const std::vector<std::string>& argv, const std::string& logFile, bool ownGroup);

/// Writes a file readable by the owner only: some of these files hold passwords.
void writePrivateFile(const std::string& path, const std::string& text);

}  // namespace vdc::test
