// The HTTP session with the vesk server: one connection reused for every call.
#pragma once

#include <memory>
#include <string>

#include "common/value.h"

namespace vdc::vesk {

/// One call: sends the JSON text of an action (percent-encoded into the query
/// string of a GET to the endpoint) and returns the response body.
class Session {
 public:
  virtual ~Session() = default;
  virtual std::string get(const std::string& jsonText) = 0;
};

/// Opens a session; the returned object closes it (and its connection) when destroyed.
std::unique_ptr<Session> getSession(const std::string& address, const std::string& username,
                                    const std::string& password, const Value& connection_options);

/// Opens a session from the vesk settings branch, which must hold exactly
/// `address`, `username`, `password` and `connection_options`.
std::unique_ptr<Session> getSessionFromBranch(const Value& branch);

std::string getVeskEndpointAddress(const std::string& address);

/// Silences, for the rest of the process, the warning logged for each HTTPS
/// request sent without certificate verification.
void disableInsecureRequestWarning();

}  // namespace vdc::vesk
