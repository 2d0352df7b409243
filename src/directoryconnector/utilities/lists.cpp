/*
 * Swaps the matching entries of a list value and logs each swap at debug level.
 */
#include "directoryconnector/utilities/lists.h"

#include "common/logging/logging.h"

namespace vdc {

Value listReplace(Value list, const Value& find, const Value& replacement) {
  for (Value& entry : list.mutableList()) {
    if (entry == find) {
      // Logged before the assignment, while entry still holds the old value.
      logger().debug("replacing {:r} with {:r}", entry, replacement);
      entry = replacement;
    }
  }
  return list;
}

}  // namespace vdc
