// The vesk server in process: a Session that answers every call from the
// simulator's store (tools/vesk-server-sim/store.h), the one model of the
// server's data, and records every request.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "directoryconnector/vesk/session.h"
#include "store.h"

namespace vdc::test {

class StoreSession : public vesk::Session {
 public:
  std::string get(const std::string& jsonText) override;

  /// The state, as the server lists it.
  Value hosts() const { return part("hosts"); }
  Value groups() const { return part("groups"); }
  Value assignments() const { return part("objectToGroups"); }
  Value configStates() const { return part("configStates"); }

  /// A client with every host member ("" unless given).
  void addClient(const std::string& id, Value attributes = Value::newMap());
  void addGroup(const std::string& id, const Value& parent, const std::string& type = "HostGroup");
  void assign(const std::string& clientId, const std::string& groupId);
  /// Appends an object to a part of the state ("hosts", "groups",
  /// "objectToGroups") as given: records of odd forms the methods refuse.
  void append(const std::string& part, const Value& object);
  /// Empties a part of the state.
  void clear(const std::string& part);

  /// Every request received, parsed (method, id, params).
  std::vector<Value> requests;
  /// Bodies to send instead of the real answer, by method.
  std::map<std::string, std::string> cannedBodies;

  /// The methods of the requests, in order.
  std::vector<std::string> methods() const;
  /// The methods of the requests that change the server's state, in order.
  std::vector<std::string> writes() const;
  void clearRequests() { requests.clear(); }

 private:
  Value part(std::string_view name) const;

  vesksim::Store store_;
};

}  // namespace vdc::test
