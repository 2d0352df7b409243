#include "directoryconnector/vesk/executor.h"

#include <iostream>

#include "common/failures.h"
#include "common/format.h"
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
  const auto item = [](const Value& v, std::string_view key) { return v.isMap() ? v.get(key) : Value(); };
  const auto both = [](const Value& client, const char* what, const Value& other) {
    return fmt::format("client {:r} and {} {:r}", client, what, other);
  };
  const List& list = params.asList();
  switch (action.method()) {
    case Method::HostCreateVeskClient: return fmt::format("client {:r}", first);
    case Method::HostInsertObject: return fmt::format("client {:r}", item(first, "id"));
    case Method::GroupInsertObject: return fmt::format("group {:r}", item(first, "id"));
    case Method::GroupDelete: return fmt::format("group {:r}", first);
    case Method::ObjectToGroupCreateObjects:
    case Method::ObjectToGroupDeleteObjects: return both(item(first, "objectId"), "group", item(first, "groupId"));
    case Method::ObjectToGroupDelete: return list.size() >= 3 ? both(list[2], "group", list[1]) : "";
    case Method::ConfigStateCreate: {
      if (list.size() < 3) return "";
      const Value& depots = list[2];
      return both(list[1], "depot", depots.isList() && depots.asList().size() == 1 ? depots[0] : depots);
    }
    default: return "";
  }
}

/// The report of printActions. `listed` counts each action as it is
/// printed, so that a failure halfway leaves the count of what the operator saw.
void printReport(Generator<Action>& actions, std::ostream& out, long& listed);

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

void updateVesk(Session& session, Generator<Action> actions, bool writeChanges, bool exitOnError, bool dryRun,
                ActionTally& tally) {
  if (dryRun) {
    printReport(actions, std::cout, tally.unsent);
    return;
  }
  long number = 0;
  // The range loop pulls the next action only after the body has sent this one.
  for (Action& action : actions) {
    if (action.isNull()) continue;
    ++number;
    logger().info("Processing {}", quoted(action.name()));
    action.setId(number);
    if (logger().isEnabledFor(logging::DEBUG)) logger().debug("Complete call: {:r}", action.masked());
    if (!writeChanges) {
      ++tally.unsent;
      continue;
    }

    const Value answer = sendAction(session, action);
    const Value error = answer["error"];
    if (error.truthy()) {
      const std::string message = failureMessage(error, action);
      logger().error("ERROR: {}", message);
      const std::string what = concerned(action);
      if (!what.empty()) logger().error("The refused action {} was for {}.", quoted(action.name()), what);
      ++tally.refused;
      if (tally.onRefused) tally.onRefused({std::string(action.name()), what, message});
      if (exitOnError) throw Failure(message);
    } else {
      countAccepted(tally, action.method());
    }
    requireResult(answer, session, action);
    if (logger().isEnabledFor(logging::DEBUG)) {
      logger().debug("Result from call to vesk: {0}", shownAnswer(maskSecrets(answer["result"]).plainText(), action));
    }
    logger().info("Processing {} finished", quoted(action.name()));
  }
  logger().debug("Processed {0} action(s) in vesk.", number);
}

std::string actionToText(const Action& action, std::map<std::string, int>& count) {
  // The client id, the group definition or the assignment record.
  const auto first = [&]() -> const Value& { return action.params()[0]; };
  switch (action.method()) {
    case Method::HostCreateVeskClient:
      ++count["clients"];
      return formatEscaped("Creating client {}.", first());
    case Method::GroupInsertObject:
      ++count["groups"];
      return formatEscaped("Creating group \"{}\" with description \"{}\". Parent group id is {}.", first().get("id"),
                         first().get("description"), first().get("parentGroupId"));
    case Method::ObjectToGroupCreateObjects:
      ++count["clients_to_group"];
      return formatEscaped("Adding {} to {}.", first().get("objectId"), first().get("groupId"));
    case Method::ObjectToGroupDeleteObjects:
      ++count["remove_clients_from_group"];
      return formatEscaped("Removing {} from group {}.", first().get("objectId"), first().get("groupId"));
    default:
      return action.masked().quotedText();
  }
}

void printActions(Generator<Action>& actions, std::ostream& out) {
  long listed = 0;
  printReport(actions, out, listed);
}

namespace {

void printReport(Generator<Action>& actions, std::ostream& out, long& listed) {
  std::map<std::string, int> count{
      {"clients", 0}, {"groups", 0}, {"clients_to_group", 0}, {"remove_clients_from_group", 0}};
  out << "\n\n---------- vesk actions ----------\n";
  for (const Action& action : actions) {
    if (action.isNull()) continue;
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

void printActions(Generator<Action>& actions) { printActions(actions, std::cout); }

}  // namespace vdc::vesk
