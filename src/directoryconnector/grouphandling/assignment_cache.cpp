/*
 * Answers which groups a client is in from records held in one growing vector. Each client's
 * records form a chain through their next indexes, entered by a lookup on the client's key, so a
 * question about one client walks its chain while a question about a group scans the whole vector.
 * Removal sets a flag and leaves the record in place, which keeps the indexes and chains valid;
 * every reader therefore has to skip flagged records.
 */
#include "directoryconnector/grouphandling/assignment_cache.h"

#include "common/json.h"
#include "directoryconnector/vesk/queries.h"

namespace vdc::grouphandling {

namespace {

// One text per value, distinct for distinct values: texts as they are, other
// values in their JSON text, told apart by the first letter.
std::string keyOf(const Value& value) { return value.isString() ? "s" + value.asString() : "j" + toJsonText(value); }

// Undoes keyOf, whose prefix letter means the key is never empty: the text "7" is kept as s7 and
// the number 7 as j7, so each returns with its own type.
Value valueOf(std::string_view key) {
  if (key.front() == 's') return Value(key.substr(1));
  return parseJson(key.substr(1));
}

}  // namespace

// A new value's number is the table size before it is added, which is its index in values_: the
// third distinct value gets 2.
std::uint32_t AssignmentCache::Table::number(const Value& value) {
  const auto [at, added] = numbers_.try_emplace(keyOf(value), static_cast<std::uint32_t>(values_.size()));
  if (added) values_.push_back(value);
  return at->second;
}

// A miss adds nothing and leaves the caller's number unchanged.
bool AssignmentCache::Table::find(const Value& value, std::uint32_t& number) const {
  const auto at = numbers_.find(keyOf(value));
  if (at == numbers_.end()) return false;
  number = at->second;
  return true;
}

void AssignmentCache::read(vesk::Session& session) {
  // Filled apart, so that a query that throws leaves the present records untouched.
  AssignmentCache fresh;
  vesk::forEachClientGroupRecord(session, [&](const vesk::Assignment& record) { fresh.append(record); });
  *this = std::move(fresh);
}

void AssignmentCache::append(const vesk::Assignment& assignment) {
  const Value rest = assignment.withoutIds();
  const std::string client = keyOf(assignment.objectId);
  const auto index = static_cast<std::uint32_t>(records_.size());
  const auto found = firstOfClient_.find(client);
  if (found == firstOfClient_.end()) {
    records_.push_back({clients_.keep(client), groups_.number(assignment.groupId), rests_.number(rest)});
    // The map keys on the arena's text, since the local string ends with this call.
    firstOfClient_.emplace(records_.back().client, index);
    return;
  }
  // Walks to the chain's end, flagged records included, to keep the order: with records at 0 and
  // 4, a new one at 7 gives 0, 4, 7.
  std::uint32_t last = found->second;
  while (records_[last].next != kNone) last = records_[last].next;
  records_.push_back({records_[last].client, groups_.number(assignment.groupId), rests_.number(rest)});
  records_[last].next = index;
}

vesk::Assignment AssignmentCache::rebuilt(const Record& record) const {
  return vesk::Assignment::withIds(rests_.at(record.rest), groups_.at(record.group), valueOf(record.client));
}

// The visitor may flag a record but must not append, as growing the vector would invalidate its
// reference.
void AssignmentCache::forEachOfClient(const Value& clientId, const std::function<bool(const Record&)>& visit) const {
  const auto found = firstOfClient_.find(keyOf(clientId));
  if (found == firstOfClient_.end()) return;
  for (std::uint32_t at = found->second; at != kNone; at = records_[at].next)
    if (!records_[at].removed && visit(records_[at])) return;
}

Value AssignmentCache::records() const {
  Value out = Value::newList();
  for (const Record& record : records_)
    if (!record.removed) out.mutableList().push_back(rebuilt(record).value());
  return out;
}

std::optional<vesk::Assignment> AssignmentCache::firstOfClient(
    const std::string& clientId, const std::function<bool(const Value& groupId)>& test) const {
  std::optional<vesk::Assignment> first;
  forEachOfClient(Value(clientId), [&](const Record& record) {
    if (!test(groups_.at(record.group))) return false;
    first = rebuilt(record);
    return true;
  });
  return first;
}

std::vector<vesk::Assignment> AssignmentCache::ofGroup(const Value& groupId) const {
  std::vector<vesk::Assignment> out;
  std::uint32_t group = 0;
  // A group without a number has never been in a record.
  if (!groups_.find(groupId, group)) return out;
  for (const Record& record : records_)
    if (!record.removed && record.group == group) out.push_back(rebuilt(record));
  return out;
}

std::vector<vesk::Assignment> AssignmentCache::ofClient(const Value& clientId) const {
  std::vector<vesk::Assignment> out;
  forEachOfClient(clientId, [&](const Record& record) {
    out.push_back(rebuilt(record));
    return false;
  });
  return out;
}

bool AssignmentCache::holds(const Value& groupId, const Value& clientId) const {
  std::uint32_t group = 0;
  if (!groups_.find(groupId, group)) return false;
  bool held = false;
  forEachOfClient(clientId, [&](const Record& record) {
    held = record.group == group;
    return held;
  });
  return held;
}

void AssignmentCache::remove(const Value& groupId, const Value& clientId) {
  std::uint32_t group = 0;
  if (!groups_.find(groupId, group)) return;
  forEachOfClient(clientId, [&](const Record& record) {
    // The visitor sees a const record, so its offset in the vector gives the index to change.
    // Returning false afterwards lets duplicates be flagged too.
    if (record.group == group) records_[&record - records_.data()].removed = true;
    return false;
  });
}

void AssignmentCache::removeFirstEqual(const vesk::Assignment& record) {
  forEachOfClient(record.objectId, [&](const Record& candidate) {
    if (!(rebuilt(candidate) == record)) return false;
    records_[&candidate - records_.data()].removed = true;
    // Stops here, so that further equal records stay.
    return true;
  });
}

}  // namespace vdc::grouphandling
