// Cost of logging calls: one whose level no handler shows (it must not format
// its arguments) and one that writes a whole line.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/logging/handlers.h"
#include "common/logging/logging.h"

namespace {

using namespace vdc::logging;

vdc::Value element() {
  return vdc::Value::map({{"dn", "CN=pc01,OU=Room 1,OU=School,DC=example,DC=org"},
                          {"cn", vdc::Value::list({"pc01"})},
                          {"macAddress", vdc::Value::list({"00:11:22:33:44:55"})},
                          {"ipHostNumber", vdc::Value::list({"10.0.0.5"})}});
}

void SuppressedDebugWithMap(benchmark::State& state) {
  reset_to_load_defaults();  // standard error at WARNING
  const vdc::Value e = element();
  for (auto _ : state) logger().debug("Processing element {:r}", e);
}
BENCHMARK(SuppressedDebugWithMap);

void WrittenLine(benchmark::State& state, std::shared_ptr<Handler> handler) {
  reset_to_load_defaults();
  remove_all_handlers();
  handler->setLevel(DEBUG);
  logger().addHandler(handler);
  logging_config();  // root level and the default layout with masking
  LogContext scope(vdc::Value::map({{"instance", "directory-connector"}}));
  const vdc::Value e = element();
  for (auto _ : state) logger().debug("Processing element {:r}", e);
  reset_to_load_defaults();
}

// A stream: a file handler takes regular files only.
void WrittenLineToDevNull(benchmark::State& state) {
  std::FILE* devNull = std::fopen("/dev/null", "w");
  WrittenLine(state, std::make_shared<StreamHandler>(devNull));
  std::fclose(devNull);
}
BENCHMARK(WrittenLineToDevNull);

void WrittenLineToFile(benchmark::State& state) {
  const std::string path = "/tmp/vdc-logging-bench-" + std::to_string(::getpid()) + ".log";
  WrittenLine(state, std::make_shared<RotatingFileHandler>(path, 5 * 1024 * 1024, 1));
  std::remove(path.c_str());
  std::remove((path + ".1").c_str());
}
BENCHMARK(WrittenLineToFile);

}  // namespace

BENCHMARK_MAIN();
