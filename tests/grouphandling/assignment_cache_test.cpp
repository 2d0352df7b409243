// The client-group mapping cache: a record taken out is gone for every lookup.
#include <gtest/gtest.h>

#include "common/json.h"
#include "directoryconnector/grouphandling/assignment_cache.h"

namespace vdc::grouphandling {
namespace {

vesk::Assignment record(const char* group, const char* client) {
  return vesk::Assignment::fromServer(
      Value::map({{"groupId", group}, {"objectId", client}, {"type", "ObjectToGroup"}, {"groupType", "HostGroup"}}));
}

std::string texts(const std::vector<vesk::Assignment>& records) {
  std::string out;
  for (const vesk::Assignment& r : records) out += r.groupId.plainText() + "/" + r.objectId.plainText() + " ";
  return out;
}

// Parses each raw record first, so that lists of values and lists of assignments print in the same
// form, "group/client" followed by a space.
std::string texts(const List& records) {
  std::vector<vesk::Assignment> parsed;
  for (const Value& r : records) parsed.push_back(vesk::Assignment::fromServer(r));
  return texts(parsed);
}

TEST(AssignmentCache, ARemovedAssignmentIsFoundByNoLookup) {
  AssignmentCache cache;
  // The pair room1 and a.example is appended twice with other records in between, so that a
  // removal stopping at the first match would leave one behind. The std::pair on the first entry
  // gives the list its element type.
  for (const auto& [group, client] : {std::pair{"room1", "a.example"}, {"room2", "a.example"}, {"room1", "b.example"},
                                      {"room1", "a.example"}})
    cache.append(record(group, client));
  const auto anyGroup = [](const Value&) { return true; };
  const auto room1 = [](const Value& group) { return group == Value("room1"); };

  // Both of a's records in room1 go; its record in room2 stays.
  cache.remove(Value("room1"), Value("a.example"));
  EXPECT_FALSE(cache.holds(Value("room1"), Value("a.example")));
  EXPECT_TRUE(cache.holds(Value("room2"), Value("a.example")));
  EXPECT_EQ(texts(cache.ofClient(Value("a.example"))), "room2/a.example ");
  EXPECT_EQ(texts(cache.ofGroup(Value("room1"))), "room1/b.example ");
  // The predicate chooses by group, and an empty result means that no record of the client passes
  // it.
  EXPECT_EQ(cache.firstOfClient("a.example", anyGroup), record("room2", "a.example"));
  EXPECT_FALSE(cache.firstOfClient("a.example", room1));
  // The full list has to agree with the lookups, and the survivors keep the order in which they
  // were appended.
  EXPECT_EQ(texts(cache.records().asList()), "room2/a.example room1/b.example ");

  // Takes a whole record instead of a group and a client. This one has no duplicate, so nothing is
  // left for b.example.
  cache.removeFirstEqual(record("room1", "b.example"));
  EXPECT_FALSE(cache.holds(Value("room1"), Value("b.example")));
  EXPECT_TRUE(cache.ofClient(Value("b.example")).empty());
  EXPECT_TRUE(cache.ofGroup(Value("room1")).empty());
  EXPECT_FALSE(cache.firstOfClient("b.example", anyGroup));
  EXPECT_EQ(texts(cache.records().asList()), "room2/a.example ");

  // Appended again, it is found again, after the others.
  cache.append(record("room1", "a.example"));
  EXPECT_TRUE(cache.holds(Value("room1"), Value("a.example")));
  EXPECT_EQ(texts(cache.ofClient(Value("a.example"))), "room2/a.example room1/a.example ");
}

}  // namespace
}  // namespace vdc::grouphandling
