#include "directoryconnector/grouphandling/ucsatschool.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/settings/switches.h"
#include "directoryconnector/utilities/elements.h"
#include "directoryconnector/utilities/naming.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

namespace {

// The LDAP result code for a search base that does not exist.
constexpr int kNoSuchObject = 32;

const std::set<std::string> kSchoolAttributes = {"ou", "displayName"};
const std::set<std::string> kRoomAttributes = {"cn", "uniqueMember", "description"};

// How an entry is named in failure messages: its DN, else the whole element.
std::string entryName(const Value& element) {
  const Value dn = element.get("dn");
  return dn.isString() ? quoteText(dn.asString()) : element.quotedText();
}

// A value the processing cannot do without, by the first-item rule; the
// failure names the entry that lacks it.
Value requiredValue(const Value& element, std::string_view attribute, std::string_view what) {
  try {
    return getAttributeFromElement(element, attribute);
  } catch (const KeyFailure&) {
    throw KeyFailure(fmt::format("{} {} has no {}", what, entryName(element), quoteText(attribute)));
  } catch (const IndexFailure&) {
    throw IndexFailure(fmt::format("{} {} has an empty {}", what, entryName(element), quoteText(attribute)));
  }
}

// A description: null when the attribute is absent or empty.
Value optionalText(const Value& element, std::string_view attribute) {
  try {
    Value value = getAttributeFromElement(element, attribute);
    return value.truthy() ? value : Value();
  } catch (const KeyFailure&) {
  } catch (const IndexFailure&) {
  }
  return {};
}

// The member names of a room group; a single text counts as a one-item list.
std::vector<Value> memberNames(const Value& room) {
  const Value* members = findMember(room, "uniqueMember");
  if (!members || members->isNull()) return {};
  if (members->isList()) return members->asList();
  return {*members};
}

// The elements below a base; a base that does not exist gives none.
// A reference points to another server; like the computer search, the school
// processing does not follow it.
Generator<Value> elementsBelow(ldap::DirectoryConnection& connection, std::string base, std::string query,
                               std::set<std::string> attributes, std::int64_t pageSize,
                               ldap::ReferenceLog& references) {
  auto results = ldap::searchDirectory(connection, base, query, attributes, pageSize);
  std::optional<Value> next;
  try {
    next = results.next();
  } catch (const ldap::DirectoryFailure& e) {
    if (e.code() != kNoSuchObject) throw;
    logger().warning("Nothing found at {:r}: {}", quoted(base), e.what());
    co_return;
  }
  while (next) {
    // School and room entries carry no client secrets.
    Value element = ldap::convertElementToDict(std::move(*next), {});
    if (ldap::isReference(element)) {
      references.skip(element);
    } else {
      co_yield element;
    }
    next = results.next();
  }
}

Value assignmentDeletion(const Value& record) {
  return vesk::createJSONRPC("objectToGroup_deleteObjects", Value::list({record}));
}

}  // namespace

UCSatSchoolGroupHandler::UCSatSchoolGroupHandler(std::string rootGroup_, vesk::Session& session,
                                                 ldap::DirectoryConnection& connection, ldap::DirectorySearch search,
                                                 const Value& configured)
    : BaseGroupHandler(std::move(rootGroup_), session), _directoryConnection(connection), _search(std::move(search)) {
  logger().debug("override_root_dir in config: {}", configured);
  override_root_dir = configured.isNull() ? Value(true) : configured;
  logger().debug("override_root_dir: {}", override_root_dir);
  _schoolsAtTopLevel = settings::isOn(override_root_dir, "behaviour", "override_root_dir");
}

Generator<Value> UCSatSchoolGroupHandler::processGroups(std::string clientId, Value, Value) {
  logger().debug("Saving {:r} for later group processing...", quoted(clientId));
  _clientsForProcessing.insert(clientId);
  co_yield Value();
}

Generator<Value> UCSatSchoolGroupHandler::postClientProcessing() {
  for (Value& action : processUCSAtSchoolGroups()) co_yield action;
}

Generator<Value> UCSatSchoolGroupHandler::processUCSAtSchoolGroups() {
  logger().debug("Starting to process schools...");
  for (Value& school : elementsBelow(_directoryConnection, _search.searchBase,
                                     "(objectClass=ucsschoolOrganizationalUnit)", kSchoolAttributes,
                                     _search.pageSize, _references)) {
    const Value schoolId = requiredValue(school, "ou", "The school");
    const Value description = optionalText(school, "displayName");
    if (!groupExistsInVesk(schoolId.plainText(), _groupsInVesk)) {
      logger().info("Creating group for school {:r}", schoolId);
      const Value parent = _schoolsAtTopLevel ? Value() : Value(rootGroup);
      logger().debug("rootGroup: {}", parent);
      Value action = createHostGroupCommand(schoolId, parent, description, {}, true);
      _groupsInVesk.add(getGroupDefinition(action));
      co_yield action;
    }
    for (Value& action : processGroupsOfSchool(school)) co_yield action;
  }
  logger().debug("Done processing schools.");
}

Generator<Value> UCSatSchoolGroupHandler::processGroupsOfSchool(Value school) {
  const Value dn = requiredValue(school, "dn", "The school");
  logger().debug("Searching for groups of {:r}", dn);
  const std::string base = "cn=raeume,cn=groups," + dn.plainText();
  const Value parentId = requiredValue(school, "ou", "The school");

  for (Value& room : elementsBelow(_directoryConnection, base, "(objectClass=univentionGroup)", kRoomAttributes,
                                   _search.pageSize, _references)) {
    logger().debug("Found group mapping {:r}", room);
    const Value cn = requiredValue(room, "cn", "The room group");
    const std::string wantedId = text::replaceUmlauts(text::lower(cn.plainText()));
    logger().debug("Created groupId: {:r}", quoted(wantedId));
    auto [roomId, creation] = roomGroup(wantedId, parentId.plainText(), optionalText(room, "description"));
    if (!creation.isNull()) co_yield creation;

    std::set<std::string> members;
    for (Value& action : assignMembers(roomId, memberNames(room), members)) co_yield action;
    for (Value& action : removeStaleAssignments(roomId, members)) co_yield action;
  }
}

std::pair<std::string, Value> UCSatSchoolGroupHandler::roomGroup(const std::string& wantedId,
                                                                 const std::string& parentId,
                                                                 const Value& description) {
  std::string id = wantedId;
  Value groupDescription = description;
  if (groupExistsInVesk(id, _groupsInVesk)) {
    if (hasGroupRightParent(id, parentId, _groupsInVesk)) return {id, Value()};
    // Taken elsewhere in the tree: the first free name, or one of ours.
    while (groupExistsInVesk(id, _groupsInVesk)) {
      if (hasGroupRightParent(id, parentId, _groupsInVesk)) break;
      id += NAME_ADDITION;
    }
    if (groupExistsInVesk(id, _groupsInVesk)) return {id, Value()};
    groupDescription = Value();
  }
  logger().info("Creating missing group {:r}", quoted(id));
  Value action = createHostGroupCommand(Value(id), Value(parentId), groupDescription);
  _groupsInVesk.add(getGroupDefinition(action));
  return {id, action};
}

Generator<Value> UCSatSchoolGroupHandler::assignMembers(std::string roomId, std::vector<Value> names,
                                                        std::set<std::string>& members) {
  const Value room(roomId);
  for (const Value& name : names) {
    logger().debug("Member of {:r}: {:r}", room, name);
    const std::string memberName = name.plainText();
    std::string cn;
    try {
      cn = getCN(memberName);
    } catch (const ValueFailure& e) {
      throw ValueFailure(fmt::format("{} (a member of the room group {})", e.what(), room.quotedText()));
    }
    const std::string clientId = text::lower(cn + "." + getDomain(memberName));
    logger().debug("Client id is {:r}", quoted(clientId));
    members.insert(clientId);
    if (!_clientsForProcessing.count(clientId)) {
      logger().info("Ignoring unknown member {:r}", quoted(clientId));
      continue;
    }
    if (isAssigned(clientId, roomId)) continue;
    Value action = createHostGroupAssignment(roomId, clientId);
    const Value record = action["params"][0];
    co_yield action;
    _clientGroupMapping.append(record);
  }
}

bool UCSatSchoolGroupHandler::isAssigned(const std::string& clientId, const std::string& groupId) const {
  return _clientGroupMapping.holds(Value(groupId), Value(clientId));
}

Generator<Value> UCSatSchoolGroupHandler::removeStaleAssignments(std::string roomId, std::set<std::string> members) {
  const Value room(roomId);
  std::vector<Value> stale;
  for (const Value& record : _clientGroupMapping.ofGroup(room)) {
    const Value client = record.get("objectId");
    if (!client.isString() || !members.count(client.asString())) stale.push_back(record);
  }
  for (const Value& record : stale) {
    logger().debug("Removing old assignment of {:r} to {:r}", record.get("objectId"), record.get("groupId"));
    co_yield assignmentDeletion(record);
    _clientGroupMapping.removeFirstEqual(record);
  }
}

std::string UCSatSchoolGroupHandler::getCN(const std::string& dn) {
  const std::vector<ldap::Rdn> components = ldap::dnComponents(dn);
  if (components.size() < 2)
    throw ValueFailure(fmt::format("Not a distinguished name, it has no comma: {}", quoteText(dn)));
  if (components.front().text.find('=') == std::string::npos)
    throw ValueFailure(fmt::format("No '=' in the first component of {}", quoteText(dn)));
  return components.front().value;
}

}  // namespace vdc::grouphandling
