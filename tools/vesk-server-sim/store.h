// The simulated server's data: hosts, groups, group assignments and config
// states, and the JSON-RPC methods that read and change them.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace vesksim {

using json = nlohmann::ordered_json;

/// A failure the server reports as an error object {"class": ..., "message": ...}.
struct RpcError : std::runtime_error {
  RpcError(std::string cls, const std::string& message) : std::runtime_error(message), errorClass(std::move(cls)) {}
  std::string errorClass;
};

class Store {
 public:
  /// Replaces everything with a state document:
  /// {"hosts": [...], "groups": [...], "objectToGroups": [...], "configStates": [...]}
  /// (every member optional). Missing `type` members get their defaults.
  void load(const json& state);
  /// The state document.
  json dump() const;

  /// Runs one method; raises RpcError for unknown methods and bad params.
  json call(const std::string& method, const json& params);

 private:
  json hosts_ = json::array();
  json groups_ = json::array();
  json objectToGroups_ = json::array();
  json configStates_ = json::array();
};

}  // namespace vesksim
