// The update of existing clients when a run sends only changes: the hosts of
// all clients are read whole with one query and kept compactly, so that an
// update needs no query of its own.
#pragma once

#include <optional>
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
  /// hosts of all clients are read on the first call. A client whose host the
  /// answer lacks (one of another type whose id a computer has) or gives
  /// without a compared member is read on its own, as without this cache.
  vesk::Action updateAction(const std::string& clientId, const ldap::Element& element);
  /// Whether the client's host holds what the directory says in every
  /// compared field; false when that is not known without a query of its
  /// own. Logs nothing.
  bool upToDate(const std::string& clientId, const ldap::Element& element);

 private:
  void read();
  /// The client's host as the answer gave it; none when the answer lacks the
  /// host or one of the compared members.
  std::optional<vesk::HostRecord> host(const std::string& clientId) const;

  struct Host {
    std::string_view id;
    std::string_view object;  // JSON text of the host object; empty: incomplete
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
