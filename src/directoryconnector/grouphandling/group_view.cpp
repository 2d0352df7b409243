/*
 * Answers the clean-up's questions about groups and assignments either by querying the server
 * through a session or by filtering the group handler's caches. The cached answers are narrowed to
 * host groups and host-group assignments, so the same clean-up code can read both views. The
 * cached view works on the handler's own caches by reference, so a change it is told of shows in
 * its next answers.
 */
#include "directoryconnector/grouphandling/group_view.h"

#include "common/failures.h"
#include "common/text.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

Value ServerGroupView::groupsBelow(const std::string& parent) {
  return vesk::getFromVesk(session_, vesk::hostGroupsBelow(parent));
}

Value ServerGroupView::assignmentsOf(std::string_view group) {
  return vesk::getFromVesk(session_, vesk::assignmentsOfGroup(group));
}

std::vector<std::string> ServerGroupView::groupsOfClient(std::string_view client) {
  const Value idents = vesk::getFromVesk(session_, vesk::assignmentIdentsOfClient(client));
  std::vector<std::string> groups;
  for (const Value& ident : idents.asList()) {
    // The group id is the second field: "a;b;c" gives b. A shorter ident fails the whole read
    // instead of being skipped.
    const auto fields = text::split(ident.asString(), ';');
    if (fields.size() < 2)
      throw IndexFailure("No group id in the assignment " + ident.quotedText() + " of " + quoteText(client));
    groups.push_back(fields[1]);
  }
  return groups;
}

namespace {

bool isHostGroupRecord(const Value& record) { return record.get("groupType") == Value("HostGroup"); }

}  // namespace

Value CachedGroupView::groupsBelow(const std::string& parent) {
  // As the server filters: host groups whose parent is exactly this one.
  const Value wanted(parent);
  // The cache has no index by parent, so this scans the whole list; the comparison is exact,
  // including case.
  Value below = Value::newList();
  for (const Value& group : groups_.list().asList()) {
    if (group.get("type") != Value("HostGroup") || group.get("parentGroupId") != wanted) continue;
    below.mutableList().push_back(Value::map({{"id", group.get("id")}, {"type", "HostGroup"}}));
  }
  return below;
}

Value CachedGroupView::assignmentsOf(std::string_view group) {
  Value records = Value::newList();
  for (Value& record : assignments_.ofGroup(Value(group)))
    if (isHostGroupRecord(record)) records.mutableList().push_back(std::move(record));
  return records;
}

std::vector<std::string> CachedGroupView::groupsOfClient(std::string_view client) {
  std::vector<std::string> groups;
  for (const Value& record : assignments_.ofClient(Value(client)))
    if (isHostGroupRecord(record)) groups.push_back(record.get("groupId").plainText());
  return groups;
}

// groupsBelow scans the whole list, so a second entry for the same id would make it report that
// group twice.
void CachedGroupView::groupCreated(const Value& definition) {
  // A group the server holds already is replaced in place; its place in the
  // cache's lookups stays the server's.
  if (!groups_.find(definition.get("id"))) groups_.add(definition);
}

}  // namespace vdc::grouphandling
