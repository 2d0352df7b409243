// The server check (--check-vesk): the root group and the server's version.
#pragma once

#include <string>

#include "directoryconnector/settings/settings.h"

namespace vdc {

/// Connects, requires the root group and logs the server's version at INFO;
/// fails when either is missing.
void checkConnectionToVesk(const settings::VeskConnection& connection, const std::string& rootGroup);

}  // namespace vdc
