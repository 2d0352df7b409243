/*
 * Holds the command line and the settings object built from it as function-local statics. The
 * Config is constructed once, so arguments registered after the first successful get_config do not
 * rebuild it.
 */
#include "directoryconnector/utilities/settings.h"

namespace vdc {

namespace {
std::vector<std::string>& registeredArguments() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void setProcessArguments(int argc, const char* const* argv) {
  auto& args = registeredArguments();
  args.clear();
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& processArguments() { return registeredArguments(); }

Config& get_config() {
  static Config config(processArguments());
  return config;
}

}  // namespace vdc
