// The deletion mode: removes named computers from the directory.
#pragma once

#include "common/value.h"

namespace vdc {

void deleteClients(const Value& tree);

}  // namespace vdc
