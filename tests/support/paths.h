// Where the tests find the project's programs and a scratch folder of their own.
#pragma once

#include <string>
#include <vector>

namespace vdc::test {

/// Path of a program built by the project (e.g. "run-vesk-directory-connector").
std::string builtProgram(const std::string& name);
/// A new, empty folder below the system's temporary directory; removed at exit.
std::string makeTempDir(const std::string& prefix = "vdc-test");

/// Result of running a program.
struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

/// Runs argv (no shell) with extra environment entries "NAME=value" and the given stdin text.
ProcessResult runProgram(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {},
                         const std::string& input = "");

}  // namespace vdc::test
