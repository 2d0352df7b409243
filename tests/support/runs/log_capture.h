// Captures the root logger's records at DEBUG and above as "LEVEL message"
// lines, from construction to destruction.
#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vdc::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;
  /// The lines that contain `part`, in order.
  std::vector<std::string> linesWith(const std::string& part) const;
  std::string text() const { return out.str(); }
  void clear() { out.str(""); }

  std::ostringstream out;
};

}  // namespace vdc::test
