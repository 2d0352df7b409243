// The change log of a run: what each action sent (or, in a run that sends
// nothing, listed) changes on the server, in the operator's words. The
// executor tells it of every action it pulls and of every answer; it logs one
// NOTICE line per change and keeps the changes for the plan file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/value.h"
#include "directoryconnector/vesk/actions.h"

namespace vdc::vesk {

enum class ChangeKind { CreateClient, UpdateClient, Assign, Move, Unassign, CreateGroup, DeleteGroup, SetDepot };
inline constexpr std::array kChangeKinds = {ChangeKind::CreateClient, ChangeKind::UpdateClient, ChangeKind::Assign,
                                            ChangeKind::Move,         ChangeKind::Unassign,     ChangeKind::CreateGroup,
                                            ChangeKind::DeleteGroup,  ChangeKind::SetDepot};
/// "create-client", "update-client", "assign", "move", "unassign",
/// "create-group", "delete-group", "set-depot".
std::string_view changeKindName(ChangeKind kind);

/// planned: listed but not sent (a dry run, writing off) or sent without an
/// answer yet; done: the server accepted it; refused: it answered with an error.
enum class ChangeStatus { Planned, Done, Refused };
std::string_view changeStatusName(ChangeStatus status);

/// One field of an updated client: the server's value and the directory's.
/// A one-time password is held as "***secret***" (null when empty).
struct FieldChange {
  std::string name;
  Value from;
  Value to;
};

/// One change. Members that the kind does not use are null: `client` for
/// groups; `group` for a move and a depot; `from` except for a move; `to`
/// holds the new group of a move, the parent of a created group (null at the
/// top level) and the depot of set-depot.
struct Change {
  ChangeKind kind = ChangeKind::CreateClient;
  Value client;
  Value group;
  Value from;
  Value to;
  std::vector<FieldChange> fields;  // update-client only
  std::string reason;               // empty: none given
  ChangeStatus status = ChangeStatus::Planned;
};

/// The change an action makes on its own, or none (a query, a call the
/// producer noted as restating the server's state unless `evenRestated`, a
/// call of many records).
std::optional<Change> changeOf(const Action& action, bool evenRestated = false);

/// The line for a change: "Created client pc01.example.org" once the server
/// has accepted it (`done`), "Would create client pc01.example.org" otherwise.
/// Control characters in the values are escaped.
std::string changeLine(const Change& change, bool done);

class ChangeLog {
 public:
  /// `keep`: the changes are kept for changes() (a plan file is written);
  /// otherwise only their counts, so that a run over 100,000 computers holds
  /// no record of each.
  explicit ChangeLog(bool keep = true) : keep_(keep) {}
  void keepChanges(bool keep) { keep_ = keep; }

  /// An executor call begins; `sending`: its actions go to the server.
  void begin(bool sending);
  /// An action the executor pulled, after it numbered it (the number tells
  /// its answer apart); in order. A removal that relocates a client waits
  /// for the client's next assignment: both together are one move, or
  /// nothing when it is to the same group.
  void pulled(const Action& action);
  /// The server's answer to an action pulled in this call.
  void answered(const Action& action, bool accepted);
  /// The executor call ended, however it ended.
  void end();

  /// The changes so far, in the order pulled; empty unless they are kept.
  std::vector<Change> changes() const;
  /// The changes not done (planned, refused, or sent without an answer), by
  /// kind in the order of kChangeKinds.
  std::array<long, kChangeKinds.size()> pendingByKind() const;

 private:
  struct Open {
    Change change;
    int awaiting = 0;   // answers still to come
    bool refused = false;
    bool final = true;  // a waiting removal is not, until its pair is known
  };
  using Sequence = std::uint64_t;
  Sequence add(Change change, std::int64_t number);
  void awaitAlso(Sequence sequence, std::int64_t number);
  /// Logs and files the change once it is final and answered.
  void settle(Sequence sequence);
  /// The waiting removal stays a removal.
  void releaseRemoval();

  bool keep_;
  bool sending_ = false;
  Sequence next_ = 0;
  std::map<Sequence, Open> open_;       // not settled yet
  std::map<Sequence, Change> settled_;  // when kept
  std::array<std::array<long, 3>, kChangeKinds.size()> counts_{};  // settled, by kind and status
  std::unordered_map<std::int64_t, Sequence> byNumber_;            // this call's numbers
  std::optional<Sequence> waitingRemoval_;
};

}  // namespace vdc::vesk
