// Stand-in until the synchronisation run lands.
#include "directoryconnector/cli/synchronisation.h"

#include "common/failures.h"

namespace vdc {

void runSynchronisation(const Value&, const std::string&, bool, ldap::DirectoryConnection&,
                        Generator<Value>) {
  throw Failure("The synchronisation run is not available in this build yet.");
}

}  // namespace vdc
