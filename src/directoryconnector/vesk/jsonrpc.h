// Sending calls and reading the server's answers, and hiding one-time
// passwords wherever an answer is shown. Shared by the queries and the executor.
#pragma once

#include <string>
#include <string_view>

#include "common/value.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

/// What sending needs of a call: its request object and the one-time password
/// it carries, which messages about the call leave out.
struct Call {
  Call(const Action& action)
      : Call(action.request(), action.oneTimePassword(), isQuery(action.method())) {}
  Call(const Value& requestObject, std::string_view password, bool isQuery)
      : request(requestObject), oneTimePassword(password), query(isQuery) {}

  const Value& request;
  std::string_view oneTimePassword;
  /// Whether the call only reads the server (see isQuery).
  bool query = false;
};

/// The answer with the value of every member named `oneTimePassword` that is
/// a non-empty text shown as "***secret***"; the answer itself when it has none.
Value maskSecrets(const Value& answer);

/// Sends an action and reads the body as a JSON object that has an `error`
/// member, whatever the HTTP status; fails naming the method otherwise.
/// Transport failures are raised again with the method in the message. A
/// query that went out twice (see Session::lastCallResent) is logged at
/// WARNING; any other call is never sent twice (Session::getOnce).
Value sendAction(Session& session, const Call& action);
/// The two halves of sendAction: the body of the answer to an action ...
std::string sendRequest(Session& session, const Call& action);
/// ... and that body read as the answer, with sendAction's checks.
Value readAnswer(const std::string& body, const Session& session, const Call& action);

/// Sends an action whose answer is not read (the exit call); fails, naming the
/// method, only when it cannot be sent.
void sendWithoutAnswer(Session& session, const Call& action);

/// "Call to vesk failed: {class} - {message}" for an error object (a missing
/// member shows as None), "Call to vesk failed: " and the text otherwise; the
/// one-time password of `action` is shown as "***secret***" in it.
std::string failureMessage(const Value& error, const Call& action);
/// The plain or quoted form of an answer (or a part of it) for the log, in
/// which the one-time password of `action` is shown as "***secret***" too,
/// in case the server quotes it.
std::string shownAnswer(const std::string& text, const Call& action);
/// Fails naming the method when the answer to `action` has no `result` member.
void requireResult(const Value& answer, const Session& session, const Call& action);

}  // namespace vdc::vesk
