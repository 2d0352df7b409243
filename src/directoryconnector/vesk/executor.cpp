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

std::string methodText(const Value& method) { return method.isString() ? method.asString() : method.plainText(); }

void countAccepted(ActionTally& tally, const std::string& method) {
  if (method == "host_createVeskClient") {
    ++tally.created;
  } else if (method == "host_insertObject") {
    ++tally.updated;
  } else if (method == "group_insertObject" || method == "group_delete" || method == "objectToGroup_createObjects") {
    ++tally.groupActions;
  } else if (method == "objectToGroup_deleteObjects" || method == "objectToGroup_delete") {
    ++tally.unassigned;
  } else {
    ++tally.other;
  }
}

/// What a refused action was for, from its params: "client 'pc1.example.org'
/// and group 'room1'", the parts the method concerns; empty for other methods.
std::string concerned(const std::string& method, const Value& params) {
  if (!params.isList() || params.asList().empty()) return "";
  const Value first = params[0];
  const auto item = [](const Value& v, std::string_view key) { return v.isMap() ? v.get(key) : Value(); };
  const auto both = [](const Value& client, const char* what, const Value& other) {
    return fmt::format("client {:r} and {} {:r}", client, what, other);
  };
  if (method == "host_createVeskClient") return fmt::format("client {:r}", first);
  if (method == "host_insertObject") return fmt::format("client {:r}", item(first, "id"));
  if (method == "group_insertObject" || method == "group_delete")
    return fmt::format("group {:r}", method == "group_delete" ? first : item(first, "id"));
  if (method == "objectToGroup_createObjects" || method == "objectToGroup_deleteObjects")
    return both(item(first, "objectId"), "group", item(first, "groupId"));
  const List& list = params.asList();
  if (method == "objectToGroup_delete" && list.size() >= 3) return both(list[2], "group", list[1]);
  if (method == "configState_create" && list.size() >= 3) {
    const Value depots = list[2];
    return both(list[1], "depot", depots.isList() && depots.asList().size() == 1 ? depots[0] : depots);
  }
  return "";
}

/// The report of print_actions; returns the number of actions it lists.
/// Prints the actions; `listed` counts each as it is printed, so that a
/// failure halfway leaves the count of what the operator saw.
void printReport(Generator<Value>& actions, std::ostream& out, long& listed);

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

ActionTally updateVesk(Session& session, Generator<Value> actions, bool writeChanges, bool exitOnError,
                       bool dry_run) {
  ActionTally tally;
  updateVesk(session, std::move(actions), writeChanges, exitOnError, dry_run, tally);
  return tally;
}

void updateVesk(Session& session, Generator<Value> actions, bool writeChanges, bool exitOnError, bool dry_run,
                ActionTally& tally) {
  if (dry_run) {
    printReport(actions, std::cout, tally.unsent);
    return;
  }
  long number = 0;
  // The range loop pulls the next action only after the body has sent this one.
  for (Value& action : actions) {
    if (action.isNull()) continue;
    ++number;
    const Value method = action["method"];
    logger().info("Processing {:r}", method);
    action.mutableMap().set("id", number);
    if (logger().isEnabledFor(logging::DEBUG)) logger().debug("Complete call: {:r}", maskSecrets(action));
    if (!writeChanges) {
      ++tally.unsent;
      continue;
    }

    const Value answer = sendAction(session, action);
    const Value error = answer["error"];
    if (error.truthy()) {
      const std::string message = failureMessage(error, action);
      logger().error("ERROR: {}", message);
      if (const std::string what = concerned(methodText(method), action["params"]); !what.empty())
        logger().error("The refused action {:r} was for {}.", method, what);
      ++tally.refused;
      if (exitOnError) throw Failure(message);
    } else {
      countAccepted(tally, methodText(method));
    }
    requireResult(answer, session, action);
    if (logger().isEnabledFor(logging::DEBUG)) {
      logger().debug("Result from call to vesk: {0}", shownAnswer(maskSecrets(answer["result"]).plainText(), action));
    }
    logger().info("Processing {:r} finished", method);
  }
  logger().debug("Processed {0} action(s) in vesk.", number);
}

std::string action_to_text(const Value& action, std::map<std::string, int>& count) {
  const Value method = action["method"];
  const std::string name = methodText(method);
  if (name == "host_createVeskClient") {
    ++count["clients"];
    return formatEscaped("Creating client {}.", action["params"][0]);
  }
  if (name == "group_insertObject") {
    const Value group = action["params"][0];
    ++count["groups"];
    return formatEscaped("Creating group \"{}\" with description \"{}\". Parent group id is {}.", group.get("id"),
                         group.get("description"), group.get("parentGroupId"));
  }
  if (name == "objectToGroup_createObjects") {
    const Value record = action["params"][0];
    ++count["clients_to_group"];
    return formatEscaped("Adding {} to {}.", record.get("objectId"), record.get("groupId"));
  }
  if (name == "objectToGroup_deleteObjects") {
    const Value record = action["params"][0];
    ++count["remove_clients_from_group"];
    return formatEscaped("Removing {} from group {}.", record.get("objectId"), record.get("groupId"));
  }
  return maskSecrets(action).quotedText();
}

void print_actions(Generator<Value>& actions, std::ostream& out) {
  long listed = 0;
  printReport(actions, out, listed);
}

namespace {

void printReport(Generator<Value>& actions, std::ostream& out, long& listed) {
  std::map<std::string, int> count{
      {"clients", 0}, {"groups", 0}, {"clients_to_group", 0}, {"remove_clients_from_group", 0}};
  out << "\n\n---------- vesk actions ----------\n";
  for (const Value& action : actions) {
    if (action.isNull()) continue;
    out << action_to_text(action, count) << '\n';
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

void print_actions(Generator<Value>& actions) { print_actions(actions, std::cout); }

}  // namespace vdc::vesk
