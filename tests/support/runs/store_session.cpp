/*
 * Answers requests from an in-process store and keeps each parsed request for later checks.
 * Requests go through get(), while the add, assign and append helpers put records straight into
 * the store, so preparing a state leaves no trace in `requests`. State is read back by dumping the
 * store and parsing one part of it.
 */
#include "store_session.h"

#include <set>

#include "common/json.h"

namespace vdc::test {

namespace {

using Json = vesksim::json;

// The store has its own JSON type, so values cross over as text.
Json toJson(const Value& value) { return Json::parse(toJsonText(value)); }

const std::set<std::string> kWrites = {
    "host_createVeskClient", "host_insertObject",   "group_insertObject",         "group_delete",
    "objectToGroup_createObjects", "objectToGroup_deleteObjects", "objectToGroup_delete", "configState_create"};

}  // namespace

std::string StoreSession::get(const std::string& jsonText) {
  const Value request = parseJson(jsonText);
  // Recorded before the canned bodies are looked up, so a request with a canned answer still
  // counts in methods() and writes().
  requests.push_back(request);
  if (auto canned = cannedBodies.find(request["method"].asString()); canned != cannedBodies.end())
    return canned->second;
  return store_.answer(Json::parse(jsonText)).dump();
}

Value StoreSession::part(std::string_view name) const {
  return parseJson(store_.dump()[std::string(name)].dump());
}

void StoreSession::addClient(const std::string& id, Value attributes) {
  Value host = Value::map({{"id", id},
                           {"type", "VeskClient"},
                           {"description", ""},
                           {"notes", ""},
                           {"hardwareAddress", ""},
                           {"ipAddress", ""},
                           {"inventoryNumber", ""},
                           {"oneTimePassword", ""}});
  // Applied after the defaults, so a given attribute replaces the empty one: {"notes": "x"}
  // changes only the notes. Other names are added, and an "id" here would override the argument.
  for (const auto& [k, v] : attributes.asMap()) host.mutableMap().set(k, v);
  append("hosts", host);
}

// The parent is a Value rather than a string, so that null can be stored as well as a group id.
void StoreSession::addGroup(const std::string& id, const Value& parent, const std::string& type) {
  append("groups",
         Value::map({{"id", id}, {"description", Value()}, {"notes", Value()}, {"parentGroupId", parent}, {"type", type}}));
}

void StoreSession::assign(const std::string& clientId, const std::string& groupId) {
  append("objectToGroups", Value::map({{"groupId", groupId},
                                       {"objectId", clientId},
                                       {"groupType", "HostGroup"},
                                       {"type", "ObjectToGroup"}}));
}

void StoreSession::append(const std::string& part, const Value& object) { store_.append(part, toJson(object)); }

// Edits a dump and loads the whole state back; the other parts return as they were dumped.
void StoreSession::clear(const std::string& part) {
  Json state = store_.dump();
  state[part] = Json::array();
  store_.load(state);
}

std::vector<std::string> StoreSession::methods() const {
  std::vector<std::string> out;
  for (const Value& r : requests) out.push_back(r["method"].asString());
  return out;
}

std::vector<std::string> StoreSession::writes() const {
  std::vector<std::string> out;
  for (const std::string& m : methods())
    if (kWrites.count(m)) out.push_back(m);
  return out;
}

}  // namespace vdc::test
