// Small operations on lists of the shared value type.
#pragma once

#include "common/value.h"

namespace vdc {

/// Replaces every entry equal to `find` by `replacement`, in place; returns the same list.
Value listReplace(Value list, const Value& find, const Value& replacement);

}  // namespace vdc
