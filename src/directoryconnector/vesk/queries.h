// The single calls whose result the caller needs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/id_set.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/records.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

/// Sends the call and returns its answer's `result`; an error answer is
/// logged at ERROR and fails.
Value getFromVesk(Session& session, const Call& query);
/// getFromVesk for a query that answers with a list, each item handed to
/// `onItem` as the answer is read, so that a long list is never held whole.
/// Checks, messages and failures are those of getFromVesk and of a list
/// query; when TRACE or DEBUG messages, which show the whole answer, are on,
/// the answer is read whole. After a failure, items handed are to be dropped.
void forEachResultItem(Session& session, const Action& query, const std::function<void(Value)>& onItem);
void checkRootGroup(Session& session, const std::string& name);
IdSet getIdsOfHostsInVesk(Session& session);
/// Underscores, unlike its neighbours: the name belongs to the later additions
/// of this module's public names and stays as it is.
IdSet getVeskClients(Session& session);
HostRecord getHostFromVesk(Session& session, const std::string& clientId);
/// The depot servers, in the server's order.
std::vector<HostRecord> getDepots(Session& session);
/// The host objects of all clients with the named members (`id` alone for an
/// empty list, every member for null), in one clientHosts() query, handed
/// over one by one.
void forEachClientHost(Session& session, Value attributes, const std::function<void(HostRecord)>& onHost);
/// The records of every assignment (allAssignments()), handed over one by one.
void forEachClientGroupRecord(Session& session, const std::function<void(Assignment)>& onRecord);
/// The host groups directly below the group (hostGroupsBelow()), with their ids.
std::vector<GroupRecord> getHostGroupsBelow(Session& session, const std::string& parent);
/// The host-group assignments of the group (assignmentsOfGroup()), with `objectId`.
std::vector<Assignment> getAssignmentsOfGroup(Session& session, std::string_view group);

/// A query that a run repeats, such as the group list after every client.
/// When the server's answer is byte for byte that of the previous call, the
/// result read then is handed out again instead of reading the text anew;
/// messages and failures are those of getFromVesk. The caller may append to
/// a list result and change nothing else in it; a repeat drops the appended
/// items, as the server's answer does not hold them.
class RepeatedQuery {
 public:
  explicit RepeatedQuery(Action query) : action_(std::move(query)) {}
  Value get(Session& session);

 private:
  Action action_;
  std::string body_;
  Value answer_;
  std::size_t listSize_ = 0;
};

}  // namespace vdc::vesk
