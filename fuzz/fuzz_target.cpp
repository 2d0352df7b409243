/*
 * Gives the fuzz targets a log sink set up once per process, an abort at the first broken
 * property, and a splitter whose number of pieces depends on the count, not on the input.
 */
#include "fuzz_target.h"

#include <cstdio>
#include <cstdlib>

#include "common/logging/constants.h"
#include "common/logging/logging.h"

namespace vdc::fuzz {

void discardLogs() {
  // The initializer of a static runs on the first call only, so later inputs skip the set-up.
  static const bool configured = [] {
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    if (!sink) fail("/dev/null opens for writing");
    logging::logging_config({.stderr_level = logging::LOG_SECRET, .remove_handlers = true,
                             .stderr_file = logging::StderrTarget(sink)});
    return true;
  }();
  (void)configured;
}

void fail(std::string_view property, std::string_view detail) {
  std::fprintf(stderr, "Property broken: %.*s\n", static_cast<int>(property.size()), property.data());
  if (!detail.empty()) std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  std::abort();
}

std::vector<std::string> fields(std::string_view input, std::size_t count) {
  std::vector<std::string> out;
  // Adding to the size, not subtracting from count, keeps a count of 0 from wrapping; 0 and 1 both
  // give the whole input as one piece.
  while (out.size() + 1 < count) {
    const std::size_t end = input.find('\n');
    out.emplace_back(input.substr(0, end));
    // Once no newline is left the input becomes empty, so "a\nb" with a count of 4 gives "a", "b",
    // "", "".
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  out.emplace_back(input);
  return out;
}

}  // namespace vdc::fuzz
