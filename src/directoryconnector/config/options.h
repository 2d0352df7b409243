// The connector's command-line options.
#pragma once

#include <memory>
#include <string>

#include "common/version.h"
#include "directoryconnector/config/parser.h"

namespace vdc {

/// The name the usage line shows: the base name of the program path.
std::string programName(const std::string& programPath);

/// The parser with every option of the connector. Without a formatter it uses
/// VeskHelpFormatter with the process's colours.
ArgumentParser makeParser(const std::string& prog, std::shared_ptr<const HelpFormatter> formatter = nullptr,
                          ParserStreams streams = {});

}  // namespace vdc
