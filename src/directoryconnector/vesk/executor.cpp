#include "directoryconnector/vesk/executor.h"

#include <iostream>
#include <optional>
#include <set>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/json.h"
#include "common/logging/logging.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::vesk {

namespace {

const char* const kRule = "----------------------------------";

void countAccepted(ActionTally& tally, Method method) {
  switch (method) {
    case Method::HostCreateVeskClient: ++tally.created; break;
    case Method::HostInsertObject: ++tally.updated; break;
    case Method::GroupInsertObject:
    case Method::GroupDelete:
    case Method::ObjectToGroupCreateObjects: ++tally.groupActions; break;
    case Method::ObjectToGroupDeleteObjects:
    case Method::ObjectToGroupDelete: ++tally.unassigned; break;
    default: ++tally.other; break;
  }
}

/// What a refused action was for, from its params: "client 'pc1.example.org'
/// and group 'room1'", the parts the method concerns; empty for other methods.
std::string concerned(const Action& action) {
  const Value& params = action.params();
  if (!params.isList() || params.asList().empty()) return "";
  const Value& first = params[0];
  const auto both = [](const Value& client, const char* what, const Value& other) {
    return fmt::format("client {:r} and {} {:r}", client, what, other);
  };
  const List& list = params.asList();
  switch (action.method()) {
    case Method::HostCreateVeskClient: return fmt::format("client {:r}", first);
    case Method::HostInsertObject: return fmt::format("client {:r}", action.host().id);
    case Method::GroupInsertObject: return fmt::format("group {:r}", action.group().id);
    case Method::GroupDelete: return fmt::format("group {:r}", first);
    case Method::ObjectToGroupCreateObjects:
    case Method::ObjectToGroupDeleteObjects:
      // A call of many records (a batch) names none.
      if (!action.holdsAssignment()) return both(Value(), "group", Value());
      return both(action.assignment().objectId, "group", action.assignment().groupId);
    case Method::ObjectToGroupDelete: return list.size() >= 3 ? both(list[2], "group", list[1]) : "";
    case Method::ConfigStateCreate: {
      if (list.size() < 3) return "";
      const Value& depots = list[2];
      return both(list[1], "depot", depots.isList() && depots.asList().size() == 1 ? depots[0] : depots);
    }
    default: return "";
  }
}

/// The dry-run report, headed by the phase's name when it has one.
/// `listed` counts each action as it is printed, so that a failure halfway
/// leaves the count of what the operator saw; `changes` is told of each.
void printReport(Generator<Action>& actions, std::ostream& out, long& listed, const std::string& phase = {},
                 ChangeLog* changes = nullptr);

/// Tells the change log where an executor call begins and ends, however it ends.
class ChangeLogCall {
 public:
  ChangeLogCall(ChangeLog* changes, bool sending) : changes_(changes) {
    if (changes_) changes_->begin(sending);
  }
  ~ChangeLogCall() {
    if (changes_) changes_->end();
  }
  ChangeLogCall(const ChangeLogCall&) = delete;
  ChangeLogCall& operator=(const ChangeLogCall&) = delete;

 private:
  ChangeLog* changes_;
};

}  // namespace

ActionTally& ActionTally::operator+=(const ActionTally& more) {
  created += more.created;
  updated += more.updated;
  groupActions += more.groupActions;
  unassigned += more.unassigned;
  other += more.other;
  refused += more.refused;
  unsent += more.unsent;
  return *this;
}

std::string ActionTally::describe() const {
  std::string text = fmt::format("clients created {}, updated {}, group actions {}, assignments removed {}, "
                                 "refused actions {}",
                                 created, updated, groupActions, unassigned, refused);
  if (other) text += fmt::format(", other actions {}", other);
  return text;
}

ActionTally updateVesk(Session& session, Generator<Action> actions, bool writeChanges, bool exitOnError,
                       bool dryRun) {
  ActionTally tally;
  updateVesk(session, std::move(actions), writeChanges, exitOnError, dryRun, tally);
  return tally;
}

namespace {

// Sends one action and handles its answer: a refusal is logged and counted
// (and fails with exitOnError), an accepted action counted under its kind.
void sendOne(Session& session, const Action& action, bool exitOnError, ActionTally& tally) {
  const Value answer = sendAction(session, action);
  const Value error = answer["error"];
  if (error.truthy()) {
    const std::string message = failureMessage(error, action);
    logger().error("ERROR: {}", message);
    const std::string what = concerned(action);
    if (!what.empty()) logger().error("The refused action {} was for {}.", quoted(action.name()), what);
    ++tally.refused;
    if (tally.onRefused) tally.onRefused({std::string(action.name()), what, message});
    if (tally.changes) tally.changes->answered(action, false);
    if (exitOnError) throw Failure(message);
  } else {
    countAccepted(tally, action.method());
    if (tally.changes) tally.changes->answered(action, true);
  }
  requireResult(answer, session, action);
  if (logger().isEnabledFor(logging::DEBUG)) {
    logger().debug("Result from call to vesk: {0}", shownAnswer(maskSecrets(answer["result"]).plainText(), action));
  }
  logger().info("Processing {} finished", quoted(action.name()));
}

// The query string of a batch stays below 7 KiB, so that it fits the 8 KiB
// that HTTP servers commonly allow for a request line, with the path.
constexpr std::size_t kMaxBatchQueryLength = 7 * 1024;
// The query string of a batch without records, its number included.
constexpr std::size_t kEnvelopeLength = 120;

// The assignments held back to be sent many in one call.
class AssignmentBatch {
 public:
  AssignmentBatch(Session& session, bool exitOnError, ActionTally& tally)
      : session_(session), exitOnError_(exitOnError), tally_(tally) {}

  /// Whether the action is an assignment of one record, which may wait.
  static bool holds(const Action& action) {
    return action.method() == Method::ObjectToGroupCreateObjects && action.holdsAssignment();
  }

  void add(const Action& action) {
    const Assignment& record = action.assignment();
    // The record and the ", " before it, as the query string carries them.
    const std::size_t length = percentEncodedLength(toJsonText(record.value())) + 4;
    if (!held_.empty() && queryLength_ + length > kMaxBatchQueryLength) flush();
    queryLength_ += length;
    held_.push_back(action);
    keys_.insert(key(record.groupId, record.objectId));
    groups_.insert(record.groupId.plainText());
  }

  /// Whether the action must wait for the held assignments: it removes one
  /// of them or deletes a group one of them is for.
  bool mustFollow(const Action& action) const {
    if (held_.empty()) return false;
    const Value& params = action.params();
    if (!params.isList() || params.asList().empty()) return false;
    switch (action.method()) {
      case Method::ObjectToGroupDeleteObjects:
        if (action.holdsAssignment())
          return keys_.contains(key(action.assignment().groupId, action.assignment().objectId));
        return true;  // many records: not worth looking through
      case Method::ObjectToGroupDelete:
        return params.asList().size() < 3 || keys_.contains(key(params[1], params[2]));
      case Method::GroupDelete: return !params[0].isString() || groups_.contains(params[0].asString());
      default: return false;
    }
  }

  void flush() {
    std::vector<Action> held = std::move(held_);
    held_.clear();
    keys_.clear();
    groups_.clear();
    queryLength_ = kEnvelopeLength;
    send(held);
  }

 private:
  static std::string key(const Value& group, const Value& client) {
    return group.quotedText() + '\n' + client.quotedText();
  }

  // Sends the assignments in one call; a refused call is sent again record by record.
  void send(const std::vector<Action>& held) {
    if (held.empty()) return;
    if (held.size() == 1) return sendOne(session_, held.front(), exitOnError_, tally_);
    Value records = Value::newList();
    for (const Action& action : held) records.mutableList().push_back(action.assignment().value());
    Action batch = assignmentCreations(std::move(records));
    batch.setId(held.front().id());
    if (logger().isEnabledFor(logging::DEBUG))
      logger().debug("Sending {} assignments in one call: {:r}", held.size(), batch.masked());
    const Value answer = sendAction(session_, batch);
    const Value error = answer["error"];
    if (error.truthy()) {
      logger().warning("The vesk server refused {} assignments sent in one call ({}); they are sent one by one.",
                       held.size(), failureMessage(error, batch));
      for (const Action& action : held) sendOne(session_, action, exitOnError_, tally_);
      return;
    }
    requireResult(answer, session_, batch);
    tally_.groupActions += static_cast<long>(held.size());
    if (tally_.changes)
      for (const Action& action : held) tally_.changes->answered(action, true);
    logger().info("Processing {} finished ({} assignments)", quoted(batch.name()), held.size());
  }

  Session& session_;
  const bool exitOnError_;
  ActionTally& tally_;
  std::vector<Action> held_;
  std::set<std::string> keys_;    // group and client of each held assignment
  std::set<std::string> groups_;  // the groups they are for
  std::size_t queryLength_ = kEnvelopeLength;
};

}  // namespace

void updateVesk(Session& session, Generator<Action> actions, bool writeChanges, bool exitOnError, bool dryRun,
                ActionTally& tally, bool batchAssignments) {
  const ChangeLogCall call(tally.changes, writeChanges && !dryRun);
  if (dryRun) {
    if (tally.quietReport) {
      std::ostream nowhere(nullptr);
      printReport(actions, nowhere, tally.unsent, tally.phase, tally.changes);
    } else {
      printReport(actions, std::cout, tally.unsent, tally.phase, tally.changes);
    }
    return;
  }
  const bool batching = batchAssignments && writeChanges;
  AssignmentBatch batch(session, exitOnError, tally);
  long number = 0;
  bool sending = false;  // a failure while sending, not while pulling the next action
  try {
    // The range loop pulls the next action only after the body has sent this one.
    for (Action& action : actions) {
      if (action.isNull()) continue;
      ++number;
      logger().info("Processing {}", quoted(action.name()));
      action.setId(number);
      if (logger().isEnabledFor(logging::DEBUG)) logger().debug("Complete call: {:r}", action.masked());
      if (tally.changes) tally.changes->pulled(action);
      if (!writeChanges) {
        ++tally.unsent;
        continue;
      }
      sending = true;
      if (batching && AssignmentBatch::holds(action)) {
        batch.add(action);
      } else {
        if (batch.mustFollow(action)) batch.flush();
        sendOne(session, action, exitOnError, tally);
      }
      sending = false;
    }
    sending = true;
    batch.flush();
  } catch (const Interrupted&) {
    throw;
  } catch (...) {
    // A producer that fails keeps what it handed over before, as when every
    // action is sent at once.
    if (!sending) {
      try {
        batch.flush();
      } catch (const std::exception& e) {
        logger().error("The assignments held back could not be sent: {}", e.what());
      }
    }
    throw;
  }
  logger().debug("Processed {0} action(s) in vesk.", number);
}

std::string actionToText(const Action& action, std::map<std::string, int>& count) {
  // A call of many assignment records names none of them.
  const Assignment none;
  const Assignment& assignment = action.holdsAssignment() ? action.assignment() : none;
  switch (action.method()) {
    case Method::HostCreateVeskClient:
      ++count["clients"];
      return formatEscaped("Creating client {}.", action.params()[0]);
    case Method::GroupInsertObject:
      ++count["groups"];
      return formatEscaped("Creating group \"{}\" with description \"{}\". Parent group id is {}.", action.group().id,
                           action.group().description, action.group().parentGroupId);
    case Method::ObjectToGroupCreateObjects:
      ++count["clients_to_group"];
      return formatEscaped("Adding {} to {}.", assignment.objectId, assignment.groupId);
    case Method::ObjectToGroupDeleteObjects:
      ++count["remove_clients_from_group"];
      return formatEscaped("Removing {} from group {}.", assignment.objectId, assignment.groupId);
    case Method::GroupDelete:
    case Method::ObjectToGroupDelete:
      // In the words of the change log rather than as a map.
      if (const std::optional<Change> change = changeOf(action, true)) return changeLine(*change, false) + ".";
      return action.masked().quotedText();
    default:
      return action.masked().quotedText();
  }
}

namespace {

void printReport(Generator<Action>& actions, std::ostream& out, long& listed, const std::string& phase,
                 ChangeLog* changes) {
  std::map<std::string, int> count{
      {"clients", 0}, {"groups", 0}, {"clients_to_group", 0}, {"remove_clients_from_group", 0}};
  out << "\n\n";
  if (!phase.empty()) out << "Phase " << phase << ":\n";
  out << "---------- vesk actions ----------\n";
  for (const Action& action : actions) {
    if (action.isNull()) continue;
    if (changes) changes->pulled(action);
    out << actionToText(action, count) << '\n';
    ++listed;
  }
  out << kRule << '\n'
      << "---------- summary ---------------\n"
      << "Create  " << count["clients"] << " clients and " << count["groups"] << " groups.\n"
      << count["remove_clients_from_group"] << " clients removed from group.\n"
      << "Adding " << count["clients_to_group"] << " clients to a new group.\n"
      << kRule << " \n\n";
  out.flush();
}

}  // namespace

std::optional<std::string> oversizedRefusal(const std::string& wireJson, const RequestLimit& limit) {
  return limit.refusal(limit.fixedBytes + percentEncodedLength(wireJson));
}

}  // namespace vdc::vesk
