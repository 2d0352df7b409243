// The request object, its wire form, sending it and reading the server's
// answers, and hiding one-time passwords wherever an action or an answer is
// shown. Shared by the queries and the executor.
#pragma once

#include <string>

#include "common/value.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

/// Where `host_createVeskClient` takes the client's one-time password among
/// its parameters; the conversion puts it there and the masking looks there.
inline constexpr std::size_t CLIENT_CREATION_PASSWORD_PARAM = 7;

/// {"method", "id", "params"} in that order; id 1 and [] unless given true values.
Value createJSONRPC(const std::string& method, Value params = {}, Value identifier = {});
/// The wire form of an action (", " and ": " separators, \uXXXX escapes).
std::string toWireJson(const Value& value);
/// The action or answer with one-time passwords shown as "***secret***".
Value maskSecrets(const Value& actionOrAnswer);

/// Sends an action and reads the body as a JSON object that has an `error`
/// member, whatever the HTTP status; fails naming the method otherwise.
/// Transport failures are raised again with the method in the message. A
/// query (`*_get*`, `backend_info`) that went out twice (see
/// Session::lastCallResent) is logged at WARNING; any other method is never
/// sent twice (Session::getOnce).
Value sendAction(Session& session, const Value& action);
/// The two halves of sendAction: the body of the answer to an action ...
std::string sendRequest(Session& session, const Value& action);
/// ... and that body read as the answer, with sendAction's checks.
Value readAnswer(const std::string& body, const Session& session, const Value& action);

/// Sends an action whose answer is not read (the exit call); fails, naming the
/// method, only when it cannot be sent.
void sendWithoutAnswer(Session& session, const Value& action);

/// "Call to vesk failed: {class} - {message}" for an error object (a missing
/// member shows as None), "Call to vesk failed: " and the text otherwise; the
/// one-time passwords of `action` are shown as "***secret***" in it.
std::string failureMessage(const Value& error, const Value& action);
/// The plain or quoted form of an answer (or a part of it) for the log, in
/// which the one-time passwords of `action` are shown as "***secret***" too,
/// in case the server quotes them.
std::string shownAnswer(const std::string& text, const Value& action);
/// Fails naming the method when the answer to `action` has no `result` member.
void requireResult(const Value& answer, const Session& session, const Value& action);

}  // namespace vdc::vesk
