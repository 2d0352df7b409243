/*
 * Points the root logger at an in-memory stream for the lifetime of the object and reads the
 * records back by splitting that stream's text.
 */
#include "log_capture.h"

#include <memory>

#include "common/logging/formatters.h"
#include "common/logging/handlers.h"
#include "common/logging/logging.h"

namespace vdc::test {

LogCapture::LogCapture() {
  logging::reset_to_load_defaults();
  logging::remove_all_handlers();
  auto handler = std::make_shared<logging::StreamHandler>(out);
  handler->setLevel(logging::DEBUG);
  handler->setFormatter(std::make_shared<logging::ContextSecretFormatter>(std::make_shared<logging::Formatter>(
      "%(levelname)s %(message)s", std::string(logging::DATETIME_FORMAT))));
  logger().addHandler(handler);
  logger().setLevel(logging::DEBUG);
}

// The body runs before `out` is destroyed, so the logger is reset while the handler's stream still
// exists.
LogCapture::~LogCapture() { logging::reset_to_load_defaults(); }

// A message that itself contains line breaks comes back as several entries, and only its first
// carries the level.
std::vector<std::string> LogCapture::lines() const {
  std::vector<std::string> result;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<std::string> LogCapture::linesWith(const std::string& part) const {
  std::vector<std::string> result;
  for (const std::string& line : lines())
    if (line.find(part) != std::string::npos) result.push_back(line);
  return result;
}

}  // namespace vdc::test
