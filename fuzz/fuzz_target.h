// What the fuzz targets share: the entry point that libFuzzer (or the corpus
// driver) calls, logging that formats every record but shows none, and the
// check that turns a broken property into a crash the fuzzer keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vdc::fuzz {

/// Sends every log record, at every level, through the formatter into
/// /dev/null: the logging of the code under test runs on the fuzzed values
/// without flooding the terminal. Cheap to call again.
void discardLogs();

/// Reports the property that did not hold, with a detail, and aborts.
[[noreturn]] void fail(std::string_view property, std::string_view detail = {});

inline void require(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) fail(property, detail);
}

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The first `count - 1` lines of the input and the rest as the last piece;
/// missing lines are empty. Lets one input carry several fields.
std::vector<std::string> fields(std::string_view input, std::size_t count);

}  // namespace vdc::fuzz
