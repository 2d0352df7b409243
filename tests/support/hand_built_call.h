// Calls of request objects that a test builds by hand (createJSONRPC), of
// any method name, for the session's and the queries' operations.
#pragma once

#include "common/value.h"
#include "directoryconnector/vesk/jsonrpc.h"

namespace vdc::test {

/// The call of `request`: it carries no one-time password, and only a method
/// that the connector calls as a query counts as one. The call refers to
/// `request`, which must outlive it (a temporary does, to the end of the
/// statement that names it).
vesk::Call handBuilt(const Value& request);

}  // namespace vdc::test
