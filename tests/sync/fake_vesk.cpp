/*
 * Parses each JSON-RPC request into a Value, logs it in requests and then answers from a canned
 * body or from the lists hosts, groups, assignments and configStates, which the write methods
 * change in place. addClient, addGroup and assign fill the same lists without logging a request,
 * so a test can lay out the server before the code under test talks to it. The records in replies
 * are copies, so nothing done to a result reaches the stored state. methods and writes read the
 * log back, while the free functions drain action streams into plain lists without sending them.
 */
#include "fake_vesk.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <set>

namespace vdc::test {

namespace {

using Json = nlohmann::ordered_json;

// Recurses through arrays and objects. Signed and unsigned numbers both become Int; a kind of JSON
// value without a counterpart here falls to the default and becomes null.
Value fromJson(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return Value(j.get<long long>());
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get<std::string>());
    case Json::value_t::array: {
      Value list = Value::newList();
      for (const auto& item : j) list.mutableList().push_back(fromJson(item));
      return list;
    }
    case Json::value_t::object: {
      Value map = Value::newMap();
      for (const auto& [k, v] : j.items()) map.mutableMap().set(k, fromJson(v));
      return map;
    }
    default: return Value();
  }
}

Json toJson(const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: return nullptr;
    case Value::Type::Bool: return v.asBool();
    case Value::Type::Int: return v.asInt();
    case Value::Type::Float: return v.asFloat();
    case Value::Type::String: return v.asString();
    case Value::Type::List: {
      Json a = Json::array();
      for (const Value& item : v.asList()) a.push_back(toJson(item));
      return a;
    }
    case Value::Type::Map: {
      Json o = Json::object();
      // ordered_json keeps the order of insertion, so the members go out in the order in which the
      // map yields them.
      for (const auto& [k, item] : v.asMap()) o[k] = toJson(item);
      return o;
    }
  }
  // Not reached for the types listed above; it gives the function a result on the path after the
  // switch.
  return nullptr;
}

// The records whose members equal every member of the filter.
Value filtered(const Value& records, const Value& params) {
  // The filter is the second parameter; the first is not looked at. With fewer than two parameters
  // the filter is empty, and an empty filter matches every record.
  const Value filter = params.isList() && params.asList().size() > 1 ? params[1] : Value::newMap();
  Value out = Value::newList();
  for (const Value& record : records.asList()) {
    bool match = true;
    for (const auto& [k, want] : filter.asMap())
      if (!(record.get(k) == want)) match = false;
    // Cloned so that the result shares nothing with the stored record.
    if (match) out.mutableList().push_back(record.clone());
  }
  return out;
}

void removeWhere(Value& list, const std::function<bool(const Value&)>& pred) {
  auto& items = list.mutableList();
  // remove_if keeps the order of the remaining items, so later answers list them as before.
  items.erase(std::remove_if(items.begin(), items.end(), pred), items.end());
}

std::string answer(const Value& result) {
  Json body = Json::object();
  body["result"] = toJson(result);
  body["error"] = nullptr;
  return body.dump();
}

std::string failure(const std::string& message) {
  Json body = Json::object();
  body["result"] = nullptr;
  // The nested braces become an object, not an array, because each inner pair starts with a
  // string.
  body["error"] = {{"class", "ValueError"}, {"message", message}};
  return body.dump();
}

// writes() goes by this list alone: a method that get() learns to handle as a change must be added
// here too, or tests that expect no writes will not notice it.
const std::set<std::string> kWrites = {
    "host_createVeskClient", "host_insertObject",   "group_insertObject",         "group_delete",
    "objectToGroup_createObjects", "objectToGroup_deleteObjects", "objectToGroup_delete", "configState_create"};

}  // namespace

// The elements are taken by value so that they live in the coroutine itself; a reference to a
// temporary would dangle after the first suspension. The count goes up just before an element is
// handed out, so after one pull of three elements it is 1. The counter must outlive the stream.
Generator<Value> elementsOf(std::vector<Value> elements, int* pulled) {
  for (Value& element : elements) {
    if (pulled) ++*pulled;
    co_yield element;
  }
}

std::vector<vesk::Action> collect(Generator<vesk::Action> actions) {
  std::vector<vesk::Action> out;
  for (vesk::Action& action : actions)
    if (!action.isNull()) out.push_back(action);
  return out;
}

std::vector<std::string> methodsOf(const std::vector<vesk::Action>& actions) {
  std::vector<std::string> out;
  for (const vesk::Action& a : actions) out.push_back(a["method"].asString());
  return out;
}

FakeVesk::FakeVesk() = default;

void FakeVesk::addClient(const std::string& id, Value attributes) {
  Value host = Value::map({{"id", id},
                           {"type", "VeskClient"},
                           {"description", ""},
                           {"notes", ""},
                           {"hardwareAddress", ""},
                           {"ipAddress", ""},
                           {"inventoryNumber", ""},
                           {"oneTimePassword", ""}});
  // Set after the defaults, so a given attribute replaces the empty string of the same name and an
  // unknown one is added.
  for (const auto& [k, v] : attributes.asMap()) host.mutableMap().set(k, v);
  hosts.mutableList().push_back(host);
}

void FakeVesk::addGroup(const std::string& id, const Value& parent, const std::string& type) {
  groups.mutableList().push_back(Value::map(
      {{"id", id}, {"description", Value()}, {"notes", Value()}, {"parentGroupId", parent}, {"type", type}}));
}

void FakeVesk::assign(const std::string& clientId, const std::string& groupId) {
  // Neither id is looked up, so a test can assign a client to a group that has no definition.
  assignments.mutableList().push_back(Value::map(
      {{"groupId", groupId}, {"objectId", clientId}, {"groupType", "HostGroup"}, {"type", "ObjectToGroup"}}));
}

std::vector<std::string> FakeVesk::methods() const {
  std::vector<std::string> out;
  for (const Value& r : requests) out.push_back(r["method"].asString());
  return out;
}

std::vector<std::string> FakeVesk::writes() const {
  std::vector<std::string> out;
  for (const std::string& m : methods())
    if (kWrites.count(m)) out.push_back(m);
  return out;
}

std::string FakeVesk::get(const std::string& jsonText) {
  const Value request = fromJson(Json::parse(jsonText));
  // Logged before the dispatch, so requests with a canned or a failing answer count as well.
  requests.push_back(request);
  const std::string method = request["method"].asString();
  const Value params = request["params"];
  // A canned body bypasses the state: a write answered this way changes none of the lists.
  if (auto canned = cannedBodies.find(method); canned != cannedBodies.end()) return canned->second;

  if (method == "host_getIdents") {
    Value ids = Value::newList();
    const Value matching = filtered(hosts, params);  // held: the loop below reads into it
    for (const Value& h : matching.asList()) ids.mutableList().push_back(h["id"]);
    return answer(ids);
  }
  if (method == "host_getObjects") return answer(filtered(hosts, params));
  if (method == "host_createVeskClient") {
    // The positional parameters map to the host's members from index 2 on; index 1 is not stored.
    // The request needs at least eight parameters.
    const List& p = params.asList();
    addClient(p.at(0).asString(), Value::map({{"description", p.at(2)},
                                              {"notes", p.at(3)},
                                              {"hardwareAddress", p.at(4)},
                                              {"ipAddress", p.at(5)},
                                              {"inventoryNumber", p.at(6)},
                                              {"oneTimePassword", p.at(7)}}));
    return answer(Value());
  }
  if (method == "host_insertObject") {
    const Value host = params[0].clone();
    // An insert replaces the host of the same id. The new one goes to the end of the list, so its
    // position can change.
    removeWhere(hosts, [&](const Value& h) { return h["id"] == host["id"]; });
    hosts.mutableList().push_back(host);
    return answer(Value());
  }
  if (method == "group_getObjects") return answer(filtered(groups, params));
  if (method == "group_insertObject") {
    const Value group = params[0].clone();
    removeWhere(groups, [&](const Value& g) { return g["id"] == group["id"]; });
    groups.mutableList().push_back(group);
    return answer(Value());
  }
  if (method == "group_delete") {
    // Assignments to the group stay in their own list.
    removeWhere(groups, [&](const Value& g) { return g["id"] == params[0]; });
    return answer(Value());
  }
  if (method == "objectToGroup_getObjects") return answer(filtered(assignments, params));
  if (method == "objectToGroup_getIdents") {
    Value idents = Value::newList();
    const Value matching = filtered(assignments, params);
    for (const Value& r : matching.asList())
      idents.mutableList().push_back(Value(r["groupType"].asString() + ";" + r["groupId"].asString() + ";" +
                                      r["objectId"].asString()));
    return answer(idents);
  }
  if (method == "objectToGroup_createObjects") {
    const Value record = params[0].clone();
    // Group and object together are the key, so repeating an assignment leaves one record, the
    // latest.
    removeWhere(assignments, [&](const Value& r) {
      return r["groupId"] == record["groupId"] && r["objectId"] == record["objectId"];
    });
    assignments.mutableList().push_back(record);
    return answer(Value());
  }
  if (method == "objectToGroup_deleteObjects") {
    const Value record = params[0];
    removeWhere(assignments, [&](const Value& r) {
      return r["groupId"] == record["groupId"] && r["objectId"] == record["objectId"];
    });
    return answer(Value());
  }
  if (method == "objectToGroup_delete") {
    // Here the key arrives as separate parameters, the group at index 1 and the object at index 2.
    removeWhere(assignments,
                [&](const Value& r) { return r["groupId"] == params[1] && r["objectId"] == params[2]; });
    return answer(Value());
  }
  if (method == "configState_create") {
    // The whole parameter list is kept as one entry, and entries with the same ids pile up in the
    // order of arrival.
    configStates.mutableList().push_back(params.clone());
    return answer(Value());
  }
  if (method == "backend_exit") return answer(Value());
  // An unknown method is reported in the reply's error member, as a server would do it, and not as
  // an exception.
  return failure("unknown method " + method);
}

}  // namespace vdc::test
