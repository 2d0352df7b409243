/*
 * Gives the clean-up two ways to read groups and assignments. The server view sends a query for
 * each read, while the cached view filters the group handler's lists and shapes its answers like
 * the server's. The cached answers are right only while the changes made are reported back through
 * groupCreated, assigned and unassigned.
 */
#include "directoryconnector/grouphandling/group_view.h"

#include "common/failures.h"
#include "common/text.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

std::vector<vesk::GroupRecord> ServerGroupView::groupsBelow(const std::string& parent) {
  return vesk::getHostGroupsBelow(session_, parent);
}

std::vector<vesk::Assignment> ServerGroupView::assignmentsOf(std::string_view group) {
  return vesk::getAssignmentsOfGroup(session_, group);
}

std::vector<std::string> ServerGroupView::groupsOfClient(std::string_view client) {
  const Value idents = vesk::getFromVesk(session_, vesk::assignmentIdentsOfClient(client));
  std::vector<std::string> groups;
  for (const Value& ident : idents.asList()) {
    // The group id is the second field: "a;b;c" yields "b". An ident with fewer than two fields
    // ends the whole read with a failure, so no shortened list is returned.
    const auto fields = text::split(ident.asString(), ';');
    if (fields.size() < 2)
      throw IndexFailure("No group id in the assignment " + ident.quotedText() + " of " + quoteText(client));
    groups.push_back(fields[1]);
  }
  return groups;
}

std::vector<vesk::GroupRecord> CachedGroupView::groupsBelow(const std::string& parent) {
  // As the server filters: host groups whose parent is exactly this one,
  // with the members it was asked for.
  const Value wanted(parent);
  std::vector<vesk::GroupRecord> below;
  for (const vesk::GroupRecord& group : groups_.records()) {
    if (!group.isHostGroup() || group.parentGroupId != wanted) continue;
    // Only the id and type are filled in; a caller that needs the parent must look the group up in
    // the cache.
    below.push_back(vesk::GroupRecord::fromServer(Value::map({{"id", group.id}, {"type", vesk::HOST_GROUP}})));
  }
  return below;
}

std::vector<vesk::Assignment> CachedGroupView::assignmentsOf(std::string_view group) {
  std::vector<vesk::Assignment> records = assignments_.ofGroup(Value(group));
  // The cache also keeps assignments to other kinds of groups, which must not reach the clean-up.
  std::erase_if(records, [](const vesk::Assignment& record) { return !record.isHostGroup(); });
  return records;
}

std::vector<std::string> CachedGroupView::groupsOfClient(std::string_view client) {
  std::vector<std::string> groups;
  for (const vesk::Assignment& record : assignments_.ofClient(Value(client)))
    if (record.isHostGroup()) groups.push_back(record.groupId.plainText());
  return groups;
}

void CachedGroupView::groupCreated(const vesk::GroupRecord& definition) {
  // A group the server holds already is replaced in place; its place in the
  // cache's lookups stays the server's.
  if (!groups_.find(definition.id)) groups_.add(definition);
}

}  // namespace vdc::grouphandling
