/*
 * Reads one switch of the behaviour branch through switchOf, whose default fallback makes an
 * absent key false.
 */
#include "directoryconnector/utilities/send_only_changes.h"

#include "directoryconnector/settings/known_keys.h"
#include "directoryconnector/settings/switches.h"

namespace vdc {

bool sendOnlyChanges(const Value& behaviour) {
  return settings::switchOf(behaviour, "behaviour", settings::known("behaviour", "send_only_changes"));
}

}  // namespace vdc
