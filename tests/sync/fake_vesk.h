// An in-process stand-in for the vesk server: answers the JSON-RPC methods the
// synchronisation calls from a small in-memory state and records every request.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "support/values.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::test {

class FakeVesk : public vesk::Session {
 public:
  FakeVesk();

  std::string get(const std::string& jsonText) override;

  // State, as the server would return it.
  Value hosts = Value::newList();          // host objects
  Value groups = Value::newList();         // group definitions
  Value assignments = Value::newList();    // ObjectToGroup records
  Value configStates = Value::newList();   // [configId, objectId, values]

  /// Every request received, parsed (method, id, params).
  std::vector<Value> requests;
  /// Bodies to send instead of the real answer, by method.
  std::map<std::string, std::string> cannedBodies;

  void addClient(const std::string& id, Value attributes = Value::newMap());
  void addGroup(const std::string& id, const Value& parent, const std::string& type = "HostGroup");
  void assign(const std::string& clientId, const std::string& groupId);

  /// The methods of the requests, in order.
  std::vector<std::string> methods() const;
  /// The methods of the requests that change the server's state, in order.
  std::vector<std::string> writes() const;
  void clearRequests() { requests.clear(); }
};

/// A lazy stream over fixed elements; `pulled` counts the elements handed out.
Generator<Value> elementsOf(std::vector<Value> elements, int* pulled = nullptr);

/// The non-empty entries of an action stream, pulled without sending anything.
std::vector<vesk::Action> collect(Generator<vesk::Action> actions);
/// The method of each action.
std::vector<std::string> methodsOf(const std::vector<vesk::Action>& actions);
/// describe() of the action's request.
inline std::string describe(const vesk::Action& action) { return describe(action.request()); }

}  // namespace vdc::test
