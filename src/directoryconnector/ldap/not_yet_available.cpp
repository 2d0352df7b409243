// Stand-ins until directory access lands; each fails with a clear message.
#include "common/failures.h"
#include "directoryconnector/ldap/search.h"

namespace vdc::ldap {

namespace {
[[noreturn]] void unavailable() { throw Failure("Directory access is not available in this build yet."); }
}  // namespace

// Empty but complete, because a std::unique_ptr can only destroy its object where the type is
// complete.
class DirectoryConnection {};
const std::set<std::string> DEFAULT_ATTRIBUTES{"cn", "objectCategory", "objectClass"};

ServerDescription getServer(const std::string&, const Value&) { unavailable(); }
std::unique_ptr<DirectoryConnection> directoryConnection(const std::string&, const std::string&,
                                                         const std::string&, const Value&) {
  unavailable();
}
// Without a co_yield in the body this is a plain function, so the failure comes at the call and
// not at the first pull of the stream; searchDirectory below behaves the same way.
Generator<Value> readDirectory(DirectoryConnection&, const std::string&, const std::string&,
                               const Value&, const std::string&, std::int64_t) {
  unavailable();
}
std::set<std::string> getAdAttributes(const Value&) { unavailable(); }
std::string createSearchQuery(const Value& computerQuery) {
  // A value that does not count as true fails here, before asString is tried, so the caller gets
  // this message and not one about the value's kind.
  if (!computerQuery.truthy()) throw ValueFailure("Missing search configuration!");
  return computerQuery.asString();
}
Generator<Value> searchDirectory(DirectoryConnection&, const std::string&, const std::string&,
                                 const std::set<std::string>&, std::int64_t) {
  unavailable();
}
Value convertElementToDict(Value) { unavailable(); }
void checkConnectionToDirectory(Generator<Value>&) { unavailable(); }

}  // namespace vdc::ldap
