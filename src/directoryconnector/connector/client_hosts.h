// The update of existing clients when a run sends only changes: the compared
// members of all clients' hosts are read with one query and kept compactly;
// only a client whose directory values differ is read whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/text_arena.h"
#include "common/value.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::connector {

class ClientHosts {
 public:
  /// `mapping` must outlive this object.
  ClientHosts(vesk::Session& session, const ClientMapping& mapping);

  /// The action getClientUpdateAction gives, with the same messages. The
  /// compared members of all clients are read on the first call. A client
  /// whose values differ, or whose host the answer lacks (one of another type
  /// whose id a computer has) or gives without a compared member, is read on
  /// its own and compared as without this cache.
  vesk::Action updateAction(const std::string& clientId, const Value& element);

 private:
  void read();
  /// The client's compared members as the answer gave them, in a map; null
  /// when the answer lacks the host or one of the members.
  Value comparedMembers(const std::string& clientId) const;

  struct Host {
    std::string_view id;
    std::string_view members;  // JSON text of the list of compared values; empty: incomplete
  };
  static bool byId(const Host& a, const Host& b) { return a.id < b.id; }

  vesk::Session& session_;
  const ClientMapping& mapping_;
  const std::vector<std::string_view> fields_;
  bool read_ = false;
  TextArena texts_;
  std::vector<Host> hosts_;  // by id; a repeated id in the answer's order
};

}  // namespace vdc::connector
