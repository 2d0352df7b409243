// Stand-in until the deletion mode lands.
#include "directoryconnector/cli/deletion.h"

#include "common/failures.h"

namespace vdc {

void deleteClients(const Value&) {
  throw Failure("The client deletion mode is not available in this build yet.");
}

}  // namespace vdc
