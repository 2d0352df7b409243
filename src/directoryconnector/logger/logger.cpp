// Stand-in until the logging set-up lands: the start-up defaults stay in force.
#include "directoryconnector/logger/logger.h"

namespace vdc {

const std::string LOG_FILE = "/var/log/vesk/directory-connector.log";

void initLogger(const Value&) {}

}  // namespace vdc
