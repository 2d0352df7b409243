// The process's single settings object.
#pragma once

#include <string>
#include <vector>

#include "directoryconnector/config/config.h"

namespace vdc {

/// Registers the process's command line; the start program calls it before
/// anything asks for the settings.
void setProcessArguments(int argc, const char* const* argv);
/// The registered command line (program name first).
const std::vector<std::string>& processArguments();

/// The single Config of the process. The first call builds the settings tree
/// from the registered command line and the environment; every later call
/// returns the same object. When the build fails, the next call tries again.
Config& get_config();

}  // namespace vdc
