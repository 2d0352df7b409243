// Shared pieces of the logging tests: a fixture that starts every test from the
// library's load-time state, a handler writing into a string, and a capture of
// the process's standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/logging/handlers.h"
#include "common/logging/logging.h"
#include "support/paths.h"

namespace vdc::logging::test {

/// A new folder below the temporary directory, removed when the program ends.
inline std::string scratchDir(const std::string& prefix = "vdc-logging") { return vdc::test::makeTempDir(prefix); }

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_to_load_defaults(); }
  void TearDown() override { reset_to_load_defaults(); }

  /// A stream handler on the root logger writing into `out`, in the given format,
  /// in place of the load-time standard-error handler.
  std::shared_ptr<StreamHandler> addStringHandler(int level, std::string_view format = "%(message)s") {
    remove_all_handlers(HandlerKind::Stream, std::string("vesk_stderr_handler"));
    auto handler = std::make_shared<StreamHandler>(out);
    handler->setLevel(level);
    handler->setFormatter(std::make_shared<ContextSecretFormatter>(
        std::make_shared<Formatter>(format, std::string(DATETIME_FORMAT))));
    logger().addHandler(handler);
    return handler;
  }

  std::ostringstream out;
};

/// Redirects file descriptor 2 into a file until finish().
class StderrCapture {
 public:
  StderrCapture() : path_(scratchDir("vdc-stderr") + "/stderr") {
    std::fflush(stderr);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    saved_ = ::dup(2);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }

  std::string finish() {
    restore();
    std::ifstream in(path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vdc::logging::test
