#include "directoryconnector/utilities/send_only_changes.h"

#include "directoryconnector/settings/known_keys.h"

namespace vdc {

bool sendOnlyChanges(const Value& behaviour) {
  return behaviour.get(settings::known("behaviour", "send_only_changes")).truthy();
}

}  // namespace vdc
