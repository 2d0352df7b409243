// The opt-in mode for periodic runs that sends the server only what changed.
#pragma once

#include "common/value.h"

namespace vdc {

/// `behaviour.send_only_changes`. When true, a run leaves out the group
/// assignments the server holds already, re-reads the group list only after
/// it sent a group creation, and reads the host objects of all clients with
/// one query. False, absent or null: every request as without the setting.
bool sendOnlyChanges(const Value& behaviour);

}  // namespace vdc
