// The request object, its wire form, reading answers, and hiding one-time
// passwords wherever an action or an answer is shown.
#include "common/failures.h"
#include "common/format.h"
#include "common/json.h"
#include "directoryconnector/vesk/answers.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::vesk {

namespace {

const char* const kMasked = "***secret***";

bool isSecret(const Value& v) { return v.isString() && !v.asString().empty(); }

bool isClientCreation(const Value& action) {
  const Value method = action.get("method");
  return method.isString() && method.asString() == "host_createVeskClient";
}

bool holdsSecret(const Value& v) {
  if (v.isList()) {
    for (const Value& item : v.asList())
      if (holdsSecret(item)) return true;
  } else if (v.isMap()) {
    for (const auto& [key, item] : v.asMap()) {
      if (key == "oneTimePassword" && isSecret(item)) return true;
      if (holdsSecret(item)) return true;
    }
  }
  return false;
}

void maskInPlace(const Value& v) {
  if (v.isList()) {
    for (const Value& item : v.asList()) maskInPlace(item);
  } else if (v.isMap()) {
    for (auto& [key, item] : v.asMap()) {
      if (key == "oneTimePassword" && isSecret(item)) item = kMasked;
      else maskInPlace(item);
    }
  }
}

// A short, single-line excerpt of a body or value for failure messages.
std::string excerpt(const std::string& text) {
  constexpr std::size_t kLimit = 120;
  std::string out;
  for (char c : text.substr(0, kLimit)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  if (text.size() > kLimit) out += "...";
  return quoteText(out);
}

std::string methodOf(const Value& action) {
  const Value method = action.get("method");
  return method.isString() ? method.asString() : method.str();
}

}  // namespace

Value createJSONRPC(const std::string& method, Value params, Value identifier) {
  return Value::map({{"method", method},
                     {"id", identifier.truthy() ? identifier : Value(1)},
                     {"params", params.truthy() ? params : Value::newList()}});
}

std::string toWireJson(const Value& value) { return toJsonText(value); }

Value maskSecrets(const Value& actionOrAnswer) {
  const bool creation = actionOrAnswer.isMap() && isClientCreation(actionOrAnswer);
  const Value params = creation ? actionOrAnswer.get("params") : Value();
  const bool secretParam = params.isList() && params.asList().size() > 7 && isSecret(params[7]);
  if (!secretParam && !holdsSecret(actionOrAnswer)) return actionOrAnswer;
  Value copy = actionOrAnswer.clone();
  maskInPlace(copy);
  if (secretParam) copy["params"][7] = kMasked;
  return copy;
}

std::string failureMessage(const Value& error) {
  if (error.isMap()) {
    return fmt::format("Call to vesk failed: {} - {}", error.get("class"), error.get("message"));
  }
  return "Call to vesk failed: " + error.str();
}

Value sendAction(Session& session, const Value& action) {
  const std::string method = methodOf(action);
  std::string body;
  try {
    body = session.get(toWireJson(action));
  } catch (const OSFailure& e) {
    throw OSFailure(fmt::format("Call of vesk method {} failed: {}", quoteText(method), e.what()));
  } catch (const Interrupted&) {
    throw;
  } catch (const Failure& e) {
    throw Failure(fmt::format("Call of vesk method {} failed: {}", quoteText(method), e.what()));
  }
  Value answer;
  try {
    answer = parseJson(body);
  } catch (const ValueFailure& e) {
    const int status = session.lastStatus();
    const std::string statusText = status ? fmt::format("HTTP status {}", status) : std::string("HTTP status unknown");
    throw ValueFailure(fmt::format("The answer of the vesk server to {} is not JSON ({}, {}): {}", quoteText(method),
                                   statusText, body.empty() ? "empty body" : "body " + excerpt(body), e.what()));
  }
  if (!answer.isMap()) {
    throw TypeFailure(fmt::format("The answer of the vesk server to {} is not a JSON object: {}", quoteText(method),
                                  excerpt(maskSecrets(answer).repr())));
  }
  if (!answer.contains("error")) {
    throw KeyFailure(fmt::format("The answer of the vesk server to {} has no 'error' member: {}", quoteText(method),
                                 excerpt(maskSecrets(answer).repr())));
  }
  return answer;
}

void requireResult(const Value& answer, const std::string& method) {
  if (!answer.contains("result")) {
    throw KeyFailure(fmt::format("The answer of the vesk server to {} has no 'result' member: {}", quoteText(method),
                                 excerpt(maskSecrets(answer).repr())));
  }
}

}  // namespace vdc::vesk
