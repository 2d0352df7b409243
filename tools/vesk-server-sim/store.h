// The simulated server's data: hosts, groups, group assignments and config
// states, and the JSON-RPC methods that read and change them.
#pragma once

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <unordered_map>

namespace vesksim {

using json = nlohmann::ordered_json;

/// The objects of one kind in their order, with the place of each ident, so
/// that inserts and lookups by ident do not scan a server of many clients.
struct Collection {
  json objects = json::array();
  std::unordered_map<std::string, std::size_t> places;
};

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
  /// The answer body to a request object: {"result": the method's result,
  /// "error": null}, or {"result": null, "error": {"class", "message"}} when
  /// the method fails.
  json answer(const json& request);

  /// Appends an object to a part of the state document ("hosts", "groups",
  /// "objectToGroups", "configStates") as given, without the checks and
  /// defaults of the methods: for a test that needs the server to hold odd
  /// records (ids that are no texts, missing members).
  void append(const std::string& part, json object);

 private:
  Collection hosts_;
  Collection groups_;
  Collection objectToGroups_;
  Collection configStates_;
};

}  // namespace vesksim
