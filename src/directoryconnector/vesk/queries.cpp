/*
 * Sends queries to the vesk server and turns the answers into results, id sets or records. Short
 * answers are parsed whole and checked by resultOf; long lists are streamed item by item through
 * forEachResultItem, which goes back to the whole-answer checks when the streamed read does not
 * end in an error-free answer. RepeatedQuery keeps its last body and parsed answer, so that an
 * unchanged body is not parsed again. The functions for single kinds of object add only the query,
 * the shape of the result and what counts as not found.
 */
#include "directoryconnector/vesk/queries.h"

#include "common/failures.h"
#include "common/format.h"
#include "common/json.h"
#include "common/logging/logging.h"
#include "directoryconnector/vesk/jsonrpc.h"

namespace vdc::vesk {

namespace {

// The result of a query that answers with a list.
const List& listResult(const Value& result, std::string_view method) {
  if (!result.isList()) {
    throw TypeFailure(fmt::format("The vesk server answered {} with {} where a list was expected", quoteText(method),
                                  result.isNull() ? std::string("None") : maskSecrets(result).quotedText()));
  }
  // The reference points into result, so a caller keeps that value in a local for as long as it
  // uses the list.
  return result.asList();
}

// The ids an idents query answers with.
IdSet idSet(Session& session, const Action& query);

// The result of a call's answer, with the messages and checks of every query.
Value resultOf(const Value& answer, const Session& session, const Call& action) {
  // The level is tested first because masking and writing out a large answer costs time even when
  // no message is shown.
  if (logger().isEnabledFor(logging::TRACE)) {
    logger().trace("VESK content: {}", shownAnswer(maskSecrets(answer).quotedText(), action));
  }
  const Value error = answer["error"];
  // The error is looked at before the result, so that an error answer without a result fails with
  // the server's own message and not as a missing member.
  if (error.truthy()) {
    logger().error("{}", failureMessage(error, action));
    // The server's class and message go to the log only; the exception carries this fixed text.
    throw Failure("Call to vesk failed!");
  }
  requireResult(answer, session, action);
  Value result = answer["result"];
  if (logger().isEnabledFor(logging::DEBUG)) {
    logger().debug("get_from_vesk {0}: {1}", action.request["method"],
                   shownAnswer(maskSecrets(result).plainText(), action));
  }
  return result;
}

// Whether the messages of a call show its whole answer.
bool answersAreShown() { return logger().isEnabledFor(logging::TRACE) || logger().isEnabledFor(logging::DEBUG); }

}  // namespace

void forEachResultItem(Session& session, const Action& action, const std::function<void(Value)>& onItem) {
  const std::string_view method = action.name();
  if (answersAreShown()) {
    // The operator asked to see the whole answer, so it is held whole.
    const Value result = resultOf(sendAction(session, action), session, action);
    for (const Value& item : listResult(result, method)) onItem(item);
    return;
  }
  const std::string body = sendRequest(session, action);
  // onItem runs while the body is still being parsed, before an error member further on can be
  // known.
  const Value answer = parseJsonStreamingList(body, "result", onItem);
  if (answer.isMap() && answer.contains("error") && !answer["error"].truthy()) return;
  // Read whole again for the failure and its messages.
  listResult(resultOf(readAnswer(body, session, action), session, action), method);
  // Reached only when the whole read passes every check although the streamed read did not.
  throw ValueFailure(fmt::format("The answer of the vesk server to {} holds more than one 'result'", quoteText(method)));
}

// The Call holds only a reference to the request and a view of the password, so the action behind
// it must live until this returns.
Value getFromVesk(Session& session, const Call& query) {
  return resultOf(sendAction(session, query), session, query);
}

Value RepeatedQuery::get(Session& session) {
  std::string body = sendRequest(session, action_);
  if (answer_.isNull() || body != body_) {
    // Parsed into a local first: if the read fails, body_ and answer_ still belong together from
    // the previous call.
    Value answer = readAnswer(body, session, action_);
    body_ = std::move(body);
    answer_ = std::move(answer);
    const Value result = answer_.get("result");
    // The size is noted before the caller can append to the list.
    listSize_ = result.isList() ? result.asList().size() : 0;
  } else if (Value result = answer_.get("result"); result.isList()) {
    // result shares its list with answer_, so this cuts the kept answer too. With 3 groups read
    // and 2 appended by the caller, the same body brings the list from 5 back to 3.
    result.mutableList().resize(listSize_);
  }
  // The checks run on repeats as well, so a kept error answer is logged and fails each time.
  return resultOf(answer_, session, action_);
}

void checkRootGroup(Session& session, const std::string& name) {
  const Value groups = getFromVesk(session, groupById(name));
  if (!groups.truthy()) throw ValueFailure(fmt::format("Group with id {} not found in vesk.", quoteText(name)));
}

namespace {

// Ids that are no text are stored by their plain text. When the query fails, the exception leaves
// before build, so no partly filled set gets out.
IdSet idSet(Session& session, const Action& query) {
  IdSet::Builder ids;
  forEachResultItem(session, query, [&](Value id) {
    if (id.isString())
      ids.add(id.asString());
    else
      ids.add(id.plainText());
  });
  return std::move(ids).build();
}

}  // namespace

IdSet getIdsOfHostsInVesk(Session& session) { return idSet(session, hostIdents()); }

IdSet getVeskClients(Session& session) { return idSet(session, clientIdents()); }

HostRecord getHostFromVesk(Session& session, const std::string& clientId) {
  const Action query = hostById(clientId);
  const Value hosts = getFromVesk(session, query);
  // Only the first host is used; an empty list is the not-found case.
  const List& list = listResult(hosts, query.name());
  if (list.empty()) throw IndexFailure(fmt::format("Host with id {} not found in vesk.", quoteText(clientId)));
  return HostRecord::fromServer(list.front());
}

// A failure can come after onHost has already been called for some hosts.
void forEachClientHost(Session& session, Value attributes, const std::function<void(HostRecord)>& onHost) {
  // An empty list would ask for every member; null does, on purpose.
  if (attributes.isList() && attributes.asList().empty()) attributes = Value::list({"id"});
  forEachResultItem(session, clientHosts(std::move(attributes)),
                    [&](Value host) { onHost(HostRecord::fromServer(std::move(host))); });
}

void forEachClientGroupRecord(Session& session, const std::function<void(Assignment)>& onRecord) {
  forEachResultItem(session, allAssignments(),
                    [&](Value record) { onRecord(Assignment::fromServer(std::move(record))); });
}

std::vector<HostRecord> getDepots(Session& session) {
  const Action query = depotHosts();
  const Value depots = getFromVesk(session, query);
  std::vector<HostRecord> records;
  for (const Value& depot : listResult(depots, query.name())) records.push_back(HostRecord::fromServer(depot));
  return records;
}

std::vector<GroupRecord> getHostGroupsBelow(Session& session, const std::string& parent) {
  const Value groups = getFromVesk(session, hostGroupsBelow(parent));
  std::vector<GroupRecord> records;
  for (const Value& group : groups.asList()) records.push_back(GroupRecord::fromServer(group));
  return records;
}

std::vector<Assignment> getAssignmentsOfGroup(Session& session, std::string_view group) {
  const Value assignments = getFromVesk(session, assignmentsOfGroup(group));
  std::vector<Assignment> records;
  for (const Value& record : assignments.asList()) records.push_back(Assignment::fromServer(record));
  return records;
}

}  // namespace vdc::vesk
