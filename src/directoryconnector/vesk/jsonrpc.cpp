#include "directoryconnector/vesk/jsonrpc.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/json.h"
#include "common/logging/constants.h"
#include "common/logging/logging.h"

namespace vdc::vesk {

namespace {

const Value kMasked(logging::SECRET_REPLACEMENT_STRING);

bool isSecret(const Value& v) { return v.isString() && !v.asString().empty(); }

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

void maskInPlace(Value& v) {
  if (v.isList()) {
    for (Value& item : v.mutableList()) maskInPlace(item);
  } else if (v.isMap()) {
    for (auto& [key, item] : v.mutableMap()) {
      if (key == "oneTimePassword" && isSecret(item)) item = kMasked;
      else maskInPlace(item);
    }
  }
}

// Between its quotes, the way a text appears inside a longer JSON or quoted text.
std::string inner(const std::string& quoted) { return quoted.substr(1, quoted.size() - 2); }

// Adds the forms the texts take inside a quoted form, drops empty ones and
// puts the longest first, so that no form is found inside a longer one.
void completeForms(std::vector<std::string>& forms) {
  const std::size_t plain = forms.size();
  for (std::size_t i = 0; i < plain; ++i) forms.push_back(inner(quoteText(forms[i])));
  std::erase_if(forms, [](const std::string& f) { return f.empty(); });
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// The one-time password of a call, as written, when it carries one.
std::vector<std::string> oneTimePasswords(const Call& call) {
  if (call.oneTimePassword.empty()) return {};
  return {std::string(call.oneTimePassword)};
}

// Every form in which a secret of this call may come back in an answer that
// echoes the request: the one-time password of the call as written, as it
// stands in the JSON text and in the query string, and the session's
// password forms; longest first.
std::vector<std::string> secretForms(const Session& session, const Call& action) {
  std::vector<std::string> forms = session.credentialForms();
  for (const std::string& text : oneTimePasswords(action)) {
    const std::string json = inner(toJsonText(Value(text)));  // the action's JSON text was written already
    forms.insert(forms.end(), {text, json, percentEncode(json)});
  }
  completeForms(forms);
  return forms;
}

std::string withoutSecrets(std::string text, const std::vector<std::string>& forms) {
  for (const std::string& form : forms) {
    for (std::size_t at = text.find(form); at != std::string::npos; at = text.find(form, at + logging::SECRET_REPLACEMENT_STRING.size())) {
      text.replace(at, form.size(), logging::SECRET_REPLACEMENT_STRING);
    }
  }
  return text;
}

// A short, single-line excerpt of a body or value for failure messages, with
// the secrets of the call taken out before it is cut short.
std::string excerpt(const std::string& text, const std::vector<std::string>& secrets) {
  constexpr std::size_t kLimit = 120;
  const std::string clean = withoutSecrets(text, secrets);
  std::string out;
  for (char c : clean.substr(0, kLimit)) out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  if (clean.size() > kLimit) out += "...";
  return quoteText(out);
}

std::string methodOf(const Call& call) {
  const Value method = call.request.get("method");
  return method.isString() ? method.asString() : method.plainText();
}

void warnIfResent(const Session& session, const std::string& method) {
  if (!session.lastCallResent()) return;
  logger().warning(
      "The vesk server closed the connection without answering {}; the call was sent again on a new connection, "
      "so the server may have received it twice.",
      quoteText(method));
}

// An answer that is no JSON object, with a status that says why: the login
// was refused or nothing serves the JSON-RPC interface at the address. The
// parser's complaint about the body would only hide that.
void failForRefusedAddressOrLogin(const Session& session) {
  const int status = session.lastStatus();
  if (status == 401) {
    throw Failure(fmt::format("The vesk server at {} refused the user name or password of {} (HTTP 401)",
                              session.endpoint(), quoteText(session.username())));
  }
  if (status == 404) {
    throw Failure(fmt::format("The vesk server at {} found nothing at that address (HTTP 404): vesk -> address "
                              "must point at the server's JSON-RPC path, such as https://vesk.example.org:4447/rpc",
                              session.endpoint()));
  }
}

// Runs one call of the session, naming the method in its failures.
void transfer(Session& session, const std::string& method, const std::function<void()>& call) {
  try {
    call();
  } catch (const UnansweredCall&) {
    throw OSFailure(fmt::format("Call of vesk method {0} failed: the server closed the connection without answering "
                                "{0}; it may have carried it out, so it is not sent again",
                                quoteText(method)));
  } catch (const OSFailure& e) {
    warnIfResent(session, method);
    throw OSFailure(fmt::format("Call of vesk method {} failed: {}", quoteText(method), e.what()));
  } catch (const Interrupted&) {
    throw;
  } catch (const Failure& e) {
    throw Failure(fmt::format("Call of vesk method {} failed: {}", quoteText(method), e.what()));
  }
  warnIfResent(session, method);
}

}  // namespace

Value maskSecrets(const Value& answer) {
  if (!holdsSecret(answer)) return answer;
  Value copy = answer.clone();
  maskInPlace(copy);
  return copy;
}

std::string shownAnswer(const std::string& text, const Call& action) {
  std::vector<std::string> forms = oneTimePasswords(action);
  completeForms(forms);
  return withoutSecrets(text, forms);
}

std::string failureMessage(const Value& error, const Call& action) {
  // A server's message may quote the value it refused.
  std::vector<std::string> secrets = oneTimePasswords(action);
  completeForms(secrets);
  const auto shown = [&](const Value& v) { return withoutSecrets(v.plainText(), secrets); };
  if (error.isMap()) {
    return fmt::format("Call to vesk failed: {} - {}", shown(error.get("class")), shown(error.get("message")));
  }
  return "Call to vesk failed: " + shown(error);
}

std::string sendRequest(Session& session, const Call& action) {
  std::string body;
  transfer(session, methodOf(action), [&] {
    const std::string text = toWireJson(action.request);
    body = action.query ? session.get(text) : session.getOnce(text);
  });
  return body;
}

Value readAnswer(const std::string& body, const Session& session, const Call& action) {
  const std::string method = methodOf(action);
  Value answer;
  try {
    answer = parseJson(body);
  } catch (const ValueFailure& e) {
    failForRefusedAddressOrLogin(session);
    const std::string statusText = describeHttpStatus(session.lastStatus());
    // The parser's message ends with the piece of the body it read last; only
    // the place of the failure is kept from it.
    std::string reason = e.what();
    reason = withoutSecrets(reason.substr(0, reason.find("; last read:")), secretForms(session, action));
    throw ValueFailure(fmt::format("The answer of the vesk server to {} is not JSON ({}, {}): {}", quoteText(method),
                                   statusText,
                                   body.empty() ? "empty body" : "body " + excerpt(body, secretForms(session, action)),
                                   reason));
  }
  if (!answer.isMap()) {
    failForRefusedAddressOrLogin(session);
    throw TypeFailure(fmt::format("The answer of the vesk server to {} is not a JSON object: {}", quoteText(method),
                                  excerpt(maskSecrets(answer).quotedText(), secretForms(session, action))));
  }
  if (!answer.contains("error")) {
    throw KeyFailure(fmt::format("The answer of the vesk server to {} has no 'error' member: {}", quoteText(method),
                                 excerpt(maskSecrets(answer).quotedText(), secretForms(session, action))));
  }
  return answer;
}

void sendWithoutAnswer(Session& session, const Call& action) {
  transfer(session, methodOf(action), [&] {
    const std::string text = toWireJson(action.request);
    if (action.query) {
      session.send(text);
    } else {
      session.sendOnce(text);
    }
  });
}

Value sendAction(Session& session, const Call& action) {
  return readAnswer(sendRequest(session, action), session, action);
}

void requireResult(const Value& answer, const Session& session, const Call& action) {
  if (!answer.contains("result")) {
    throw KeyFailure(fmt::format("The answer of the vesk server to {} has no 'result' member: {}",
                                 quoteText(methodOf(action)),
                                 excerpt(maskSecrets(answer).quotedText(), secretForms(session, action))));
  }
}

}  // namespace vdc::vesk
