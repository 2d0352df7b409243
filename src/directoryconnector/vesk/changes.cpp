/*
 * Turns the stream of server calls into changes an operator can read, and follows each until its
 * outcome is known. begin() sets whether calls are really sent; pulled() then takes the actions in
 * stream order, and answered() reports the server's verdicts by request number. A change stays in
 * open_ until it is final and has no answers outstanding, when settle() logs it, counts it and, if
 * changes are kept, files it under its sequence. A removal may be held back so that the client's
 * next assignment can turn it into a move, and end() releases one still held.
 */
#include "directoryconnector/vesk/changes.h"

#include "common/format.h"
#include "common/logging/constants.h"
#include "common/logging/logging.h"

namespace vdc::vesk {

namespace {

// Returns a reference to a shared null when the value is no map or lacks the key, so callers need
// no check. Otherwise the reference points into the map and lasts only as long as it does.
const Value& member(const Value& map, std::string_view key) {
  static const Value none;
  if (!map.isMap()) return none;
  const Value* found = map.asMap().find(key);
  return found ? *found : none;
}

const Value& firstParam(const Action& action) {
  static const Value none;
  const Value& params = action.params();
  return params.isList() && !params.asList().empty() ? params[0] : none;
}

// An index past the end gives null instead of failing, so a call with fewer params still yields a
// change with empty parts.
const Value& param(const Action& action, std::size_t index) {
  static const Value none;
  const Value& params = action.params();
  return params.isList() && params.asList().size() > index ? params[index] : none;
}

// A one-time password is never shown.
Value shownField(std::string_view field, const Value& value) {
  if (field == "oneTimePassword" && value.truthy()) return Value(logging::SECRET_REPLACEMENT_STRING);
  return value;
}

// The fields and their order come from the previous values; the new ones are looked up in the
// host. With previous {"notes": "a"} and a host whose notes are "b", the result is one entry from
// "a" to "b". A field the host no longer has shows null as its new value.
std::vector<FieldChange> changedFields(const Value& previous, const Value& host) {
  std::vector<FieldChange> fields;
  if (!previous.isMap()) return fields;
  for (const auto& [field, before] : previous.asMap())
    fields.push_back({field, shownField(field, before), shownField(field, member(host, field))});
  return fields;
}

bool isAssignmentOfOne(const Action& action) {
  return action.method() == Method::ObjectToGroupCreateObjects && action.holdsAssignment();
}

// A removal that the producer gave no reason for: a relocation, whose
// client's next assignment says where it went.
bool isRelocatingRemoval(const Action& action) {
  // Only deletions by record can wait for a move; one made by assignmentRemoval() uses another
  // method and is an unassignment at once.
  return action.method() == Method::ObjectToGroupDeleteObjects && action.holdsAssignment() &&
         (!action.note() || action.note()->reason.empty());
}

// An action without a note counts as a real change.
bool restates(const Action& action) { return action.note() && action.note()->restates; }

std::string withReason(std::string line, const Change& change) {
  if (!change.reason.empty()) line += " (" + change.reason + ")";
  return line;
}

}  // namespace

// A new kind needs a case here and in changeLine(); without them it would show as "?" and log an
// empty line.
std::string_view changeKindName(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::CreateClient: return "create-client";
    case ChangeKind::UpdateClient: return "update-client";
    case ChangeKind::Assign: return "assign";
    case ChangeKind::Move: return "move";
    case ChangeKind::Unassign: return "unassign";
    case ChangeKind::CreateGroup: return "create-group";
    case ChangeKind::DeleteGroup: return "delete-group";
    case ChangeKind::SetDepot: return "set-depot";
  }
  return "?";
}

std::string_view changeStatusName(ChangeStatus status) {
  switch (status) {
    case ChangeStatus::Planned: return "planned";
    case ChangeStatus::Done: return "done";
    case ChangeStatus::Refused: return "refused";
  }
  return "?";
}

// Gives nothing for the empty entry, for queries, for the exit call and for assignment calls
// carrying a whole list. Restated assignments are left out too unless evenRestated asks for them.
std::optional<Change> changeOf(const Action& action, bool evenRestated) {
  if (action.isNull() || (restates(action) && !evenRestated)) return std::nullopt;
  Change change;
  if (action.note()) change.reason = action.note()->reason;
  const Value& first = firstParam(action);
  switch (action.method()) {
    case Method::HostCreateVeskClient:
      change.kind = ChangeKind::CreateClient;
      change.client = first;
      break;
    case Method::HostInsertObject:
      change.kind = ChangeKind::UpdateClient;
      change.client = action.host().id;
      if (action.note()) change.fields = changedFields(action.note()->previous, action.host().value());
      break;
    case Method::GroupInsertObject:
      change.kind = ChangeKind::CreateGroup;
      change.group = action.group().id;
      // The parent goes into "to"; changeLine() words a null parent as "at the top level".
      change.to = action.group().parentGroupId;
      break;
    case Method::GroupDelete:
      change.kind = ChangeKind::DeleteGroup;
      change.group = first;
      break;
    case Method::ObjectToGroupCreateObjects:
      if (!action.holdsAssignment()) return std::nullopt;
      change.kind = ChangeKind::Assign;
      change.client = action.assignment().objectId;
      change.group = action.assignment().groupId;
      break;
    case Method::ObjectToGroupDeleteObjects:
      if (!action.holdsAssignment()) return std::nullopt;
      change.kind = ChangeKind::Unassign;
      change.client = action.assignment().objectId;
      change.group = action.assignment().groupId;
      break;
    case Method::ObjectToGroupDelete:
      change.kind = ChangeKind::Unassign;
      change.client = param(action, 2);
      change.group = param(action, 1);
      break;
    case Method::ConfigStateCreate: {
      change.kind = ChangeKind::SetDepot;
      change.client = param(action, 1);
      const Value& depots = param(action, 2);
      // A list of one depot is shown as the depot itself, so ["depot1"] becomes depot1; a list of
      // any other length is kept whole.
      change.to = depots.isList() && depots.asList().size() == 1 ? depots[0] : depots;
      break;
    }
    default: return std::nullopt;
  }
  return change;
}

// The flag picks the tense: an assignment reads "Assigned pc1 to group g1" when done and "Would
// assign pc1 to group g1" otherwise. The reason, if there is one, follows in brackets.
std::string changeLine(const Change& c, bool done) {
  const auto verb = [done](const char* past, const char* would) { return std::string(done ? past : would); };
  switch (c.kind) {
    case ChangeKind::CreateClient:
      return withReason(formatEscaped("{} client {}", verb("Created", "Would create"), c.client), c);
    case ChangeKind::UpdateClient: {
      std::string line = formatEscaped("{} client {}", verb("Updated", "Would update"), c.client);
      for (std::size_t i = 0; i < c.fields.size(); ++i)
        line += formatEscaped("{}{} {:r} \u2192 {:r}", i ? ", " : ": ", c.fields[i].name, c.fields[i].from,
                              c.fields[i].to);
      return withReason(std::move(line), c);
    }
    case ChangeKind::Assign:
      return withReason(formatEscaped("{} {} to group {}", verb("Assigned", "Would assign"), c.client, c.group), c);
    case ChangeKind::Move:
      return withReason(formatEscaped("{} {} from {} to {}", verb("Moved", "Would move"), c.client, c.from, c.to), c);
    case ChangeKind::Unassign:
      return withReason(formatEscaped("{} {} from {}", verb("Removed", "Would remove"), c.client, c.group), c);
    case ChangeKind::CreateGroup:
      if (c.to.isNull())
        return withReason(formatEscaped("{} group {} at the top level", verb("Created", "Would create"), c.group), c);
      return withReason(formatEscaped("{} group {} below {}", verb("Created", "Would create"), c.group, c.to), c);
    case ChangeKind::DeleteGroup:
      // An empty group is the only kind the run deletes; the reason is in the words.
      if (c.reason == "empty") return formatEscaped("{} empty group {}", verb("Deleted", "Would delete"), c.group);
      return withReason(formatEscaped("{} group {}", verb("Deleted", "Would delete"), c.group), c);
    case ChangeKind::SetDepot:
      return withReason(formatEscaped("{} the depot of {} to {}", verb("Set", "Would set"), c.client, c.to), c);
  }
  return "";
}

// Only the state tied to one pass is reset. Counts, settled changes, open changes and the sequence
// counter stay as they are, so later changes sort after earlier ones.
void ChangeLog::begin(bool sending) {
  sending_ = sending;
  byNumber_.clear();
  waitingRemoval_.reset();
}

ChangeLog::Sequence ChangeLog::add(Change change, std::int64_t number) {
  const Sequence sequence = next_++;
  open_.emplace(sequence, Open{.change = std::move(change)});
  awaitAlso(sequence, number);
  return sequence;
}

// Ties one more request number to the change, which then waits for that answer as well; a move has
// two numbers leading to the same sequence. When nothing is sent no answers come, so nothing is
// registered.
void ChangeLog::awaitAlso(Sequence sequence, std::int64_t number) {
  if (!sending_) return;
  ++open_.at(sequence).awaiting;
  byNumber_[number] = sequence;
}

// Safe to call after any step, as it does nothing until the change is final and fully answered.
// The sequence must still be in open_, since the lookup is not checked.
void ChangeLog::settle(Sequence sequence) {
  const auto found = open_.find(sequence);
  Open& open = found->second;
  if (!open.final || (sending_ && open.awaiting > 0)) return;
  Change& change = open.change;
  if (sending_) change.status = open.refused ? ChangeStatus::Refused : ChangeStatus::Done;
  // A refused action has its ERROR lines already.
  if (change.status != ChangeStatus::Refused && logger().isEnabledFor(logging::NOTICE))
    logger().notice("{}", changeLine(change, sending_));
  // Counting reads the change's kind and status, so it has to happen before the change is moved
  // into settled_. Erasing the entry comes last because open and change refer into it.
  ++counts_[static_cast<std::size_t>(change.kind)][static_cast<std::size_t>(change.status)];
  if (keep_) settled_.emplace(sequence, std::move(change));
  open_.erase(found);
}

// Gives up waiting for a matching assignment: the removal stays an unassignment and settles as
// soon as its answer, if one is awaited, is in.
void ChangeLog::releaseRemoval() {
  if (!waitingRemoval_) return;
  const Sequence sequence = *waitingRemoval_;
  waitingRemoval_.reset();
  open_.at(sequence).final = true;
  settle(sequence);
}

// Example: deleting pc1 from A is held back as an unassignment. If the next call assigns pc1 to B,
// the two become one move from A to B; if it assigns pc1 to A again, both vanish. Any other call
// except a group creation releases the removal first, so no more than one is waiting at a time.
void ChangeLog::pulled(const Action& action) {
  const std::int64_t number = sending_ ? action["id"].asInt() : 0;
  if (waitingRemoval_) {
    const Sequence sequence = *waitingRemoval_;
    Change& removal = open_.at(sequence).change;
    if (isAssignmentOfOne(action) && action.assignment().objectId == removal.client) {
      const Value& group = action.assignment().groupId;
      waitingRemoval_.reset();
      if (group == removal.group) {
        // Taken out and put back: no change. Its answer, still to come, is not looked at.
        open_.erase(sequence);
        // Without this, the late answer to the deletion would find its number and look up a
        // sequence that is gone from open_, which throws.
        std::erase_if(byNumber_, [&](const auto& entry) { return entry.second == sequence; });
        return;
      }
      // A restated assignment means the client was in that group already, so the removal stays a
      // plain removal. Otherwise it becomes a move, which also waits for the assignment's answer.
      if (!restates(action)) {
        removal.kind = ChangeKind::Move;
        removal.from = removal.group;
        removal.to = group;
        removal.group = Value();
        awaitAlso(sequence, number);
      }
      open_.at(sequence).final = true;
      settle(sequence);
      return;
    }
    // Groups made for the client come before its assignment.
    if (action.method() != Method::GroupInsertObject) releaseRemoval();
  }
  std::optional<Change> change = changeOf(action);
  if (!change) return;
  const Sequence sequence = add(std::move(*change), number);
  if (isRelocatingRemoval(action)) {
    // Keeps settle() from closing the removal even if its answer arrives before the next action is
    // pulled.
    open_.at(sequence).final = false;
    waitingRemoval_ = sequence;
    return;
  }
  settle(sequence);
}

// Numbers that belong to no open change, such as those of queries, restated assignments or a
// removal that was put back, are ignored. One refusal marks the whole change refused: a move whose
// deletion is accepted but whose assignment is refused counts as refused.
void ChangeLog::answered(const Action& action, bool accepted) {
  const auto found = byNumber_.find(action["id"].asInt());
  if (found == byNumber_.end()) return;
  const Sequence sequence = found->second;
  byNumber_.erase(found);
  Open& open = open_.at(sequence);
  --open.awaiting;
  open.refused = open.refused || !accepted;
  settle(sequence);
}

// Merges the two maps by sequence: settled 0 and 2 with open 1 come out as 0, 1, 2. Open changes
// appear with the status they have so far. When changes are not kept, the result is empty.
std::vector<Change> ChangeLog::changes() const {
  // Both maps are in the order pulled; a change is in one of them.
  std::vector<Change> all;
  all.reserve(settled_.size() + open_.size());
  auto settled = settled_.begin();
  auto open = open_.begin();
  while (settled != settled_.end() || open != open_.end()) {
    if (open == open_.end() || (settled != settled_.end() && settled->first < open->first)) {
      all.push_back((settled++)->second);
    } else {
      if (keep_) all.push_back(open->second.change);
      ++open;
    }
  }
  return all;
}

// Adds up the settled changes that were planned or refused and everything still open, so 1 refused
// and 2 unanswered assignments give 3. It works from the counts and therefore also when changes
// are not kept. A held-back removal counts as an unassignment until it becomes a move.
std::array<long, kChangeKinds.size()> ChangeLog::pendingByKind() const {
  std::array<long, kChangeKinds.size()> pending{};
  for (std::size_t kind = 0; kind < pending.size(); ++kind)
    pending[kind] = counts_[kind][static_cast<std::size_t>(ChangeStatus::Planned)] +
                    counts_[kind][static_cast<std::size_t>(ChangeStatus::Refused)];
  for (const auto& [sequence, open] : open_) ++pending[static_cast<std::size_t>(open.change.kind)];
  return pending;
}

// No further assignment can follow, so a held-back removal becomes final. Answers arriving after
// this find no number and are ignored; changes still waiting for one stay open and count as
// pending.
void ChangeLog::end() {
  releaseRemoval();
  byNumber_.clear();
}

}  // namespace vdc::vesk
