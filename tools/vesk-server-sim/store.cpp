/*
 * Keeps four ordered collections in memory and runs JSON-RPC methods on them. A request enters at
 * answer, which passes its method and params to call and turns the result or an exception into the
 * reply body. Ahead of a write, records get checks and default members, then go in by ident, a
 * text joined from their identifying attributes. Each collection pairs its list with an index from
 * ident to position, so code that adds or removes objects must keep the two in step. Nothing here
 * locks; the simulator's request handlers call in while holding their own mutex.
 */
#include "store.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace vesksim {

namespace {

// Marked noreturn because it ends in a throw, so callers need no return or else after it. The
// class name travels in RpcError to answer, which puts it into the error object.
[[noreturn]] void badValue(const std::string& message) { throw RpcError("BackendBadValueError", message); }

// The attributes that identify an object of each collection, in ident order.
std::vector<std::string> identAttributes(const std::string& collection) {
  // The order is part of the ident: the delete operation of objectToGroup joins its three params
  // in this same order, and would find nothing if the two differed.
  if (collection == "objectToGroup") return {"groupType", "groupId", "objectId"};
  if (collection == "configState") return {"configId", "objectId"};
  return {"id"};
}

// Joins the values with ';', so an assignment of c1 to g1 gives "HostGroup;g1;c1". Texts go in
// bare and other values as JSON: a missing attribute reads "null", and the number 5 gives the same
// ident as the text "5".
std::string identOf(const json& object, const std::vector<std::string>& attributes) {
  std::string ident;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i) ident += ';';
    const json& v = object.contains(attributes[i]) ? object.at(attributes[i]) : json();
    ident += v.is_string() ? v.get<std::string>() : v.dump();
  }
  return ident;
}

// A filter member matches when the object's value equals it (a missing
// attribute counts as null); a list in the filter matches any of its items.
bool matches(const json& object, const json& filter) {
  // No filter at all selects every object, and so does an empty one, since the loop below then
  // finds nothing to refuse.
  if (filter.is_null()) return true;
  if (!filter.is_object()) badValue("filter must be an object, got " + filter.dump());
  for (const auto& [key, wanted] : filter.items()) {
    const json& have = object.contains(key) ? object.at(key) : json();
    if (wanted.is_array()) {
      // With {"id": ["c1", "c2"]} either id passes, while an empty list passes none. The object's
      // value is compared with the items, so a list held by the object is not compared with the
      // filter's list as a whole.
      if (std::find(wanted.begin(), wanted.end(), have) == wanted.end()) return false;
    } else if (have != wanted) {
      return false;
    }
  }
  return true;
}

json project(const json& object, const json& attributes, const std::vector<std::string>& idents) {
  // Null and an empty list both mean that the caller wants the whole object.
  if (attributes.is_null() || (attributes.is_array() && attributes.empty())) return object;
  if (!attributes.is_array()) badValue("attributes must be a list, got " + attributes.dump());
  json out = json::object();
  for (const auto& [key, value] : object.items()) {
    // The type and the ident attributes are kept even when not asked for, so a reduced object can
    // still be told apart. For a host, ["notes"] yields id, type and notes; a requested attribute
    // that the object lacks is left out, not set to null.
    const bool wanted = key == "type" || std::find(idents.begin(), idents.end(), key) != idents.end() ||
                        std::find(attributes.begin(), attributes.end(), json(key)) != attributes.end();
    if (wanted) out[key] = value;
  }
  return out;
}

// Params are positional and trailing ones may be left off: an index past the end reads as null.
// The null is static because a reference is returned; otherwise the reference refers into params
// and lives only as long as they do.
const json& param(const json& params, std::size_t index) {
  static const json null;
  return index < params.size() ? params[index] : null;
}

std::string textParam(const json& params, std::size_t index, const char* name) {
  const json& v = param(params, index);
  if (!v.is_string() || v.get<std::string>().empty()) badValue(std::string(name) + " must be a non-empty text, got " + v.dump());
  return v.get<std::string>();
}

// Objects or a list of objects, as the *_createObjects/*_deleteObjects methods take them.
std::vector<json> objectsParam(const json& params) {
  // An empty list is accepted and gives no objects, whereas a missing first param reads as null
  // and is refused.
  const json& v = param(params, 0);
  std::vector<json> out;
  if (v.is_object()) out.push_back(v);
  else if (v.is_array()) {
    for (const json& item : v) {
      if (!item.is_object()) badValue("expected objects, got " + item.dump());
      out.push_back(item);
    }
  } else {
    badValue("expected an object or a list of objects, got " + v.dump());
  }
  return out;
}

// Works on its own copy, so the caller's object stays as it was. It has to run before identOf: an
// assignment sent without groupType gets "HostGroup" here, and without that its ident would start
// with "null" and miss the stored record.
json withDefaults(json object, const std::string& collection) {
  if (!object.is_object()) badValue("expected an object, got " + object.dump());
  auto require = [&](const char* key) {
    if (!object.contains(key) || !object[key].is_string() || object[key].get<std::string>().empty())
      badValue(collection + " object needs a non-empty text '" + key + "': " + object.dump());
  };
  if (collection == "host") {
    require("id");
    if (!object.contains("type")) object["type"] = "VeskClient";
  } else if (collection == "group") {
    require("id");
    if (!object.contains("type")) object["type"] = "HostGroup";
    if (!object.contains("parentGroupId")) object["parentGroupId"] = nullptr;
  } else if (collection == "objectToGroup") {
    require("groupId");
    require("objectId");
    if (!object.contains("groupType")) object["groupType"] = "HostGroup";
    if (!object.contains("type")) object["type"] = "ObjectToGroup";
  } else if (collection == "configState") {
    require("configId");
    require("objectId");
    if (!object.contains("type")) object["type"] = "ConfigState";
  }
  return object;
}

// Inserts or, when an object with the same ident exists, replaces it in place.
void upsert(Collection& list, const json& object, const std::string& collection) {
  // The current size is the position a new object will take, so it must be read before the push.
  // If the ident is known, try_emplace leaves the old position alone, and the new object replaces
  // the old one whole; members it lacks are not carried over.
  const auto [place, added] = list.places.try_emplace(identOf(object, identAttributes(collection)), list.objects.size());
  if (added) list.objects.push_back(object);
  else list.objects[place->second] = object;
}

template <typename Pred>
void eraseIf(Collection& list, const std::string& collection, Pred pred) {
  // Most deletions of what hangs on an object find nothing: the index stays.
  if (std::none_of(list.objects.begin(), list.objects.end(), pred)) return;
  const auto idents = identAttributes(collection);
  Collection kept;
  // Removing an object shifts those behind it, so the index is rebuilt along with the list: with
  // the second of three gone, the third moves from position 2 to 1. The ident must be taken before
  // the object is moved out.
  for (json& item : list.objects) {
    if (pred(item)) continue;
    kept.places.emplace(identOf(item, idents), kept.objects.size());
    kept.objects.push_back(std::move(item));
  }
  list = std::move(kept);
}

// The one object a filter can match when it names exactly the ident
// attributes as texts; nullopt when the filter needs a scan.
std::optional<const json*> lookupByIdent(const Collection& list, const json& filter, const std::vector<std::string>& idents) {
  // Equal sizes, plus each ident attribute found below, mean the filter names nothing else. For
  // hosts {"id": "c1"} qualifies; {"id": ["c1", "c2"]} or an added "type" needs the scan.
  if (!filter.is_object() || filter.size() != idents.size()) return std::nullopt;
  for (const std::string& attribute : idents) {
    const auto wanted = filter.find(attribute);
    if (wanted == filter.end() || !wanted->is_string()) return std::nullopt;
  }
  const auto place = list.places.find(identOf(filter, idents));
  // A null pointer inside the optional means that no object has this ident, which differs from
  // nullopt. A real pointer refers into the list and holds only until the list changes.
  return place == list.places.end() ? nullptr : &list.objects[place->second];
}

}  // namespace

void Store::load(const json& state) {
  if (!state.is_object()) throw std::runtime_error("state must be a JSON object");
  const std::pair<const char*, Collection Store::*> parts[] = {{"hosts", &Store::hosts_},
                                                          {"groups", &Store::groups_},
                                                          {"objectToGroups", &Store::objectToGroups_},
                                                          {"configStates", &Store::configStates_}};
  // Runs parallel to parts: entry i names the collection whose defaults and ident attributes apply
  // to part i, so both arrays must keep the same order and length.
  const char* collections[] = {"host", "group", "objectToGroup", "configState"};
  for (const auto& [key, _] : state.items()) {
    const bool known = std::any_of(std::begin(parts), std::end(parts), [&](const auto& p) { return key == p.first; });
    if (!known) throw std::runtime_error("unknown member in state: " + key);
  }
  // Everything is built in a separate store and moved over at the end, so a document that fails
  // halfway leaves the present state untouched.
  Store fresh;
  for (std::size_t i = 0; i < 4; ++i) {
    // An absent member counts as an empty list, but one that is present as null fails the check
    // below. Two records with the same ident end as one, the later content in the earlier
    // position.
    const json list = state.value(parts[i].first, json::array());
    if (!list.is_array()) throw std::runtime_error(std::string(parts[i].first) + " must be a list");
    for (const json& object : list) upsert(fresh.*(parts[i].second), withDefaults(object, collections[i]), collections[i]);
  }
  *this = std::move(fresh);
}

json Store::dump() const {
  // Only the objects are written out; the indexes can be derived from them and are rebuilt by
  // load.
  return json{{"hosts", hosts_.objects},
              {"groups", groups_.objects},
              {"objectToGroups", objectToGroups_.objects},
              {"configStates", configStates_.objects}};
}

json Store::answer(const json& request) {
  // A method that is missing or no text becomes "", which call refuses as an invalid method.
  // Missing params count as an empty list, but params given as null are refused there.
  const std::string method =
      request.contains("method") && request["method"].is_string() ? request["method"].get<std::string>() : "";
  const json params = request.contains("params") ? request["params"] : json::array();
  try {
    // The RpcError handler has to come first: RpcError is itself a std::exception, and the general
    // handler would replace its class with "BackendError".
    return json{{"result", call(method, params)}, {"error", nullptr}};
  } catch (const RpcError& e) {
    return json{{"result", nullptr}, {"error", {{"class", e.errorClass}, {"message", e.what()}}}};
  } catch (const std::exception& e) {
    return json{{"result", nullptr}, {"error", {{"class", "BackendError"}, {"message", e.what()}}}};
  }
}

void Store::append(const std::string& part, json object) {
  const std::pair<const char*, std::pair<Collection Store::*, const char*>> parts[] = {
      {"hosts", {&Store::hosts_, "host"}},
      {"groups", {&Store::groups_, "group"}},
      {"objectToGroups", {&Store::objectToGroups_, "objectToGroup"}},
      {"configStates", {&Store::configStates_, "configState"}}};
  for (const auto& [name, collection] : parts) {
    if (part != name) continue;
    Collection& list = this->*(collection.first);
    // The ident and position are taken before the object is moved into the list. If the ident is
    // already indexed, its first position stays, yet the object is still added.
    list.places.try_emplace(identOf(object, identAttributes(collection.second)), list.objects.size());
    list.objects.push_back(std::move(object));
    return;
  }
  throw std::runtime_error("unknown part of the state: " + part);
}

json Store::call(const std::string& method, const json& params) {
  if (!params.is_array()) badValue("params must be a list, got " + params.dump());
  if (method == "backend_info") return json{{"veskVersion", "4.3.1.0"}, {"modules", json::object()}};
  if (method == "backend_exit") return nullptr;

  // This method and configState_create must be handled before the name is split: the generic
  // operations below know neither "createVeskClient" nor "create" and would end in the invalid
  // method error.
  if (method == "host_createVeskClient") {
    const json& lastSeen = param(params, 9);
    // Param 1 is not read. Only the id is checked; the other members take what was sent, or null
    // when the list is shorter. A host with the same id is replaced whole, its assignments and
    // config states staying.
    json host = {{"id", textParam(params, 0, "id")},
                 {"type", "VeskClient"},
                 {"description", param(params, 2)},
                 {"notes", param(params, 3)},
                 {"hardwareAddress", param(params, 4)},
                 {"ipAddress", param(params, 5)},
                 {"inventoryNumber", param(params, 6)},
                 {"oneTimePassword", param(params, 7)},
                 {"created", param(params, 8)},
                 {"lastSeen", lastSeen}};
    upsert(hosts_, host, "host");
    return nullptr;
  }
  if (method == "configState_create") {
    json state = {{"configId", textParam(params, 0, "configId")},
                  {"objectId", textParam(params, 1, "objectId")},
                  {"values", param(params, 2)},
                  {"type", "ConfigState"}};
    if (!state["values"].is_array()) badValue("values must be a list, got " + state["values"].dump());
    upsert(configStates_, state, "configState");
    return nullptr;
  }

  const auto underscore = method.find('_');
  if (underscore == std::string::npos) throw RpcError("ValueError", "Invalid method '" + method + "'");
  // Splits at the first underscore: "host_getObjects" gives collection "host" and operation
  // "getObjects".
  const std::string collection = method.substr(0, underscore);
  const std::string operation = method.substr(underscore + 1);
  Collection* list = collection == "host"            ? &hosts_
               : collection == "group"         ? &groups_
               : collection == "objectToGroup" ? &objectToGroups_
               : collection == "configState"   ? &configStates_
                                               : nullptr;
  if (!list) throw RpcError("ValueError", "Invalid method '" + method + "'");
  const auto idents = identAttributes(collection);

  if (operation == "getObjects") {
    json out = json::array();
    if (const auto one = lookupByIdent(*list, param(params, 1), idents)) {
      // The index only finds a candidate. An ident does not tell the text "5" from the number 5,
      // so the filter is checked again on the object itself.
      if (*one && matches(**one, param(params, 1))) out.push_back(project(**one, param(params, 0), idents));
      return out;
    }
    for (const json& object : list->objects)
      if (matches(object, param(params, 1))) out.push_back(project(object, param(params, 0), idents));
    return out;
  }
  // Takes the filter as param 1, like getObjects, and does not read param 0.
  if (operation == "getIdents") {
    json out = json::array();
    for (const json& object : list->objects)
      if (matches(object, param(params, 1))) out.push_back(identOf(object, idents));
    return out;
  }
  if (operation == "insertObject") {
    upsert(*list, withDefaults(param(params, 0), collection), collection);
    return nullptr;
  }
  // A list is checked whole before anything changes: one bad record refuses
  // the call, and the others do not land either.
  if (operation == "createObjects") {
    std::vector<json> checked;
    for (const json& object : objectsParam(params)) checked.push_back(withDefaults(object, collection));
    for (const json& object : checked) upsert(*list, object, collection);
    return nullptr;
  }
  if (operation == "deleteObjects") {
    std::vector<std::string> doomed;
    // The defaults complete each ident, and a bad record throws here before anything is erased. An
    // ident that no object has is passed over without an error.
    for (const json& object : objectsParam(params)) doomed.push_back(identOf(withDefaults(object, collection), idents));
    for (const std::string& ident : doomed)
      eraseIf(*list, collection, [&](const json& o) { return identOf(o, idents) == ident; });
    return nullptr;
  }
  if (operation == "delete") {
    if (collection == "objectToGroup") {
      const std::string ident = textParam(params, 0, "groupType") + ";" + textParam(params, 1, "groupId") + ";" +
                                textParam(params, 2, "objectId");
      eraseIf(*list, collection, [&](const json& o) { return identOf(o, idents) == ident; });
      return nullptr;
    }
    if (collection == "host" || collection == "group") {
      std::vector<std::string> ids;
      const json& v = param(params, 0);
      if (v.is_array()) {
        // The list is handed to textParam as if it were params, so each item gets the same check.
        // All ids are gathered before the first deletion, so a bad one leaves the state unchanged.
        for (std::size_t i = 0; i < v.size(); ++i) ids.push_back(textParam(v, i, "id"));
      } else {
        ids.push_back(textParam(params, 0, "id"));
      }
      for (const std::string& id : ids) {
        eraseIf(*list, collection, [&](const json& o) { return o.value("id", "") == id; });
        // What hangs on the deleted object goes with it, as on the real server.
        if (collection == "group") {
          // Goes by groupId alone, whatever the groupType. Groups that name the deleted one as
          // parentGroupId are not touched.
          eraseIf(objectToGroups_, "objectToGroup", [&](const json& o) { return o.value("groupId", "") == id; });
        } else {
          eraseIf(objectToGroups_, "objectToGroup", [&](const json& o) { return o.value("objectId", "") == id; });
          eraseIf(configStates_, "configState", [&](const json& o) { return o.value("objectId", "") == id; });
        }
      }
      return nullptr;
    }
  }
  // Reached by unknown operations, and by "delete" on configState, which has no branch above;
  // config states are removed through deleteObjects or along with their host.
  throw RpcError("ValueError", "Invalid method '" + method + "'");
}

}  // namespace vesksim
