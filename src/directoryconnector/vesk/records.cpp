/*
 * Wraps the server's maps in typed records and derives changed records from them. Each fromServer
 * copies out the members the connector reads and keeps the whole map in record_, which value()
 * returns. The other makers build or clone a map and pass it through fromServer, so that members
 * and map agree. Assigning to a public member later does not reach record_.
 */
#include "directoryconnector/vesk/records.h"

namespace vdc::vesk {

Assignment Assignment::fromServer(Value record) {
  Assignment assignment;
  assignment.groupId = record.get("groupId");
  assignment.objectId = record.get("objectId");
  assignment.groupType = record.get("groupType");
  // Moved last, as the lines above still read from record.
  assignment.record_ = std::move(record);
  return assignment;
}

Assignment Assignment::toHostGroup(const std::string& groupId, const std::string& clientId) {
  return fromServer(Value::map(
      {{"groupId", groupId}, {"objectId", clientId}, {"groupType", HOST_GROUP}, {"type", "ObjectToGroup"}}));
}

Value Assignment::withoutIds() const {
  // Cloned because copies of a Value share their map, and the nulls would otherwise show in this
  // assignment too.
  Value rest = record_.clone();
  if (rest.isMap()) {
    // Ids are set to null, not removed, so they keep their place in the order: groupId "g1",
    // objectId "c1", type "t" becomes null, null, "t".
    for (const char* id : {"groupId", "objectId"})
      if (Value* member = rest.mutableMap().find(id)) *member = Value();
  }
  return rest;
}

Assignment Assignment::withIds(const Value& withoutIds, Value groupId, Value objectId) {
  Value record = withoutIds.clone();
  if (record.isMap()) {
    // Only a member that is already there is filled; an id whose member is missing is dropped.
    if (Value* group = record.mutableMap().find("groupId")) *group = std::move(groupId);
    if (Value* client = record.mutableMap().find("objectId")) *client = std::move(objectId);
  }
  return fromServer(std::move(record));
}

GroupRecord GroupRecord::fromServer(Value record) {
  GroupRecord group;
  group.id = record.get("id");
  group.description = record.get("description");
  group.notes = record.get("notes");
  group.parentGroupId = record.get("parentGroupId");
  group.type = record.get("type");
  group.record_ = std::move(record);
  return group;
}

GroupRecord GroupRecord::hostGroup(Value id, Value parentGroupId, Value description, Value notes) {
  return fromServer(Value::map({{"id", std::move(id)},
                                {"description", std::move(description)},
                                {"notes", std::move(notes)},
                                {"parentGroupId", std::move(parentGroupId)},
                                {"type", HOST_GROUP}}));
}

HostRecord HostRecord::fromServer(Value record) {
  HostRecord host;
  host.id = record.get("id");
  host.networkAddress = record.get("networkAddress");
  host.record_ = std::move(record);
  return host;
}

bool HostRecord::hasField(std::string_view name) const { return record_.contains(name); }

// A host that is no map becomes a map with this one member. Going through fromServer means that
// setting "id" or "networkAddress" updates the public member as well.
HostRecord HostRecord::withField(std::string_view name, Value value) const {
  // A copy of the map, so that the host as read stays as it was.
  Value changed = record_.isMap() ? record_.clone() : Value::newMap();
  changed.mutableMap().set(name, std::move(value));
  return fromServer(std::move(changed));
}

ConfigStateRecord ConfigStateRecord::fromServer(Value record) {
  ConfigStateRecord state;
  state.configId = record.get("configId");
  state.objectId = record.get("objectId");
  state.values = record.get("values");
  state.record_ = std::move(record);
  return state;
}

// A list of one text gives a pointer to it; an empty list, two texts or a single number give
// nullptr. The pointer leads into values, so it must not outlive this record.
const std::string* ConfigStateRecord::singleText() const {
  if (!values.isList() || values.asList().size() != 1 || !values[0].isString()) return nullptr;
  return &values[0].asString();
}

}  // namespace vdc::vesk
