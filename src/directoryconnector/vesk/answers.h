// Reading the server's answers; shared by the queries and the executor.
#pragma once

#include <string>

#include "common/value.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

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
