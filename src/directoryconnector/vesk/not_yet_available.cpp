// Stand-ins until server access lands; each fails with a clear message.
#include "common/failures.h"
#include "directoryconnector/vesk/executor.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::vesk {

namespace {
// Being [[noreturn]], this lets the functions below that return a value consist of this one call,
// with no return statement after it.
[[noreturn]] void unavailable() { throw Failure("Server access is not available in this build yet."); }
}  // namespace

std::unique_ptr<Session> getSession(const std::string&, const std::string&, const std::string&,
                                    const Value&) {
  // The arguments are unnamed and never looked at, so a wrong address or password gives this same
  // failure.
  unavailable();
}
std::unique_ptr<Session> getSessionFromBranch(const Value&) { unavailable(); }
std::string getVeskEndpointAddress(const std::string&) { unavailable(); }
// The one function here that returns normally: it has no result to deliver, so a caller that turns
// the warning off first gets as far as its next call before anything fails.
void disableInsecureRequestWarning() {}
Value createJSONRPC(const std::string&, Value, Value) { unavailable(); }
std::string toWireJson(const Value&) { unavailable(); }
Value maskSecrets(const Value&) { unavailable(); }
Value getFromVesk(Session&, const std::string&, Value) { unavailable(); }
void checkRootGroup(Session&, const std::string&) { unavailable(); }
void checkConnectionToVesk(const Value&, const std::string&) { unavailable(); }
IdSet getIdsOfHostsInVesk(Session&) { unavailable(); }
IdSet get_vesk_clients(Session&) { unavailable(); }
Value getHostFromVesk(Session&, const std::string&) { unavailable(); }
Value getClientGroupMapping(Session&) { unavailable(); }
Value getGroupsFromVesk(Session&) { unavailable(); }
Value get_depots(Session&) { unavailable(); }
// Throws before the first action is taken from the generator, so nothing is worked off halfway.
void updateVesk(Session&, Generator<Value>, bool, bool, bool) { unavailable(); }
void print_actions(Generator<Value>&) { unavailable(); }
std::string action_to_text(const Value&, std::map<std::string, int>&) { unavailable(); }

}  // namespace vdc::vesk
