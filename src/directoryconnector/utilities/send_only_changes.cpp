#include "directoryconnector/utilities/send_only_changes.h"

namespace vdc {

bool sendOnlyChanges(const Value& behaviour) { return behaviour.get("send_only_changes").truthy(); }

}  // namespace vdc
