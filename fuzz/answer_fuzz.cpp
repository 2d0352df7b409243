// The server answer reader: any bytes as the body of the server's answer to a
// client creation that carries a one-time password. A body that is no usable
// answer must fail with a Failure; and no message, log line or shown answer
// built from it may hold the one-time password or the login password in clear.
#include <string>
#include <vector>

#include "common/failures.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/session.h"
#include "fuzz_target.h"

namespace {

// Characters that the JSON text and the query string write differently. No
// backslash or single quote: a shown text may gain those by quoting alone.
const std::string kOneTimePassword = "otp\"1 %x";
const std::string kLoginPassword = "login pw/\xc3\xa4";

class AnswerSession : public vdc::vesk::Session {
 public:
  explicit AnswerSession(std::string body) : body_(std::move(body)) {}
  std::string get(const std::string&) override { return body_; }
  int lastStatus() const override { return 500; }
  std::vector<std::string> credentialForms() const override {
    return {kLoginPassword, vdc::vesk::percentEncode(kLoginPassword)};
  }

 private:
  std::string body_;
};

vdc::vesk::Action creation() {
  return vdc::vesk::clientCreation("pc01.example.org", {.description = "",
                                                        .notes = "",
                                                        .hardwareAddress = "",
                                                        .ipAddress = "",
                                                        .inventoryNumber = "",
                                                        .oneTimePassword = kOneTimePassword});
}

void requireNoOneTimePassword(const std::string& shown) {
  vdc::fuzz::require(shown.find(kOneTimePassword) == std::string::npos, "the one-time password stays hidden",
                     shown);
}

// Failures of the call also hide the login, which the server may echo; log
// lines leave that to the logging's secret filter.
void requireNoSecret(const std::string& shown) {
  requireNoOneTimePassword(shown);
  vdc::fuzz::require(shown.find(kLoginPassword) == std::string::npos, "the login password stays hidden", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vdc;
  fuzz::discardLogs();
  AnswerSession session{std::string(fuzz::asText(data, size))};
  const vesk::Action action = creation();
  try {
    const Value answer = vesk::sendAction(session, action);
    fuzz::require(answer.isMap() && answer.contains("error"), "an accepted answer is an object with 'error'");
    const Value error = answer["error"];
    if (error.truthy()) requireNoOneTimePassword(vesk::failureMessage(error, action));
    requireNoOneTimePassword(vesk::shownAnswer(vesk::maskSecrets(answer).quotedText(), action));
    vesk::requireResult(answer, session, action);
    requireNoOneTimePassword(vesk::shownAnswer(vesk::maskSecrets(answer["result"]).plainText(), action));
  } catch (const Failure& failure) {
    requireNoSecret(failure.what());
  }
  return 0;
}
