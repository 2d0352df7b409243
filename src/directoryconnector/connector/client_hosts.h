// The host objects of the server's clients, read with one query for the
// update of existing clients when a run sends only changes.
#pragma once

#include <string>
#include <unordered_map>

#include "common/value.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::connector {

class ClientHosts {
 public:
  explicit ClientHosts(vesk::Session& session) : session_(session) {}

  /// The client's host object, handed out once: all clients' objects are read
  /// on the first call. A host that the answer lacks (one of another type
  /// whose id a computer has) is read on its own, as without this cache.
  Value take(const std::string& clientId);

 private:
  vesk::Session& session_;
  bool read_ = false;
  std::unordered_map<std::string, Value> hosts_;
};

}  // namespace vdc::connector
