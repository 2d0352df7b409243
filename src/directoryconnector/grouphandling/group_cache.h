// The server's group list as a group handler keeps it, with lookups that do
// not scan it: a run asks about the groups of every client, and a server may
// hold thousands of groups.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/value.h"
#include "directoryconnector/vesk/records.h"

namespace vdc::grouphandling {

class GroupCache {
 public:
  GroupCache() = default;
  explicit GroupCache(Value groups) { replace(std::move(groups)); }

  /// Takes a fresh read of the server's list. When it is the list read last
  /// time handed out again (a repeated answer, cut back to the server's
  /// items), only the groups added since are forgotten.
  void replace(Value groups);
  /// Appends the definition of a group created by this run.
  void add(const vesk::GroupRecord& definition);

  /// The list: the server's definitions, then the ones added, as maps (for the log).
  const Value& list() const { return list_; }
  /// The same definitions as records.
  const std::vector<vesk::GroupRecord>& records() const { return records_; }
  /// The first definition whose id equals `id` (a value of any kind), or null.
  const vesk::GroupRecord* find(const Value& id) const;
  /// The parent of the first host group whose id, lower-cased, is `lowerId`
  /// and whose parent is set; null when there is none.
  const Value* parentOf(const std::string& lowerId) const;
  /// The id of the unit's group below `parent` (compared lower-cased): the
  /// host group whose id is `lowerName` followed by the fewest NAME_ADDITIONs
  /// ("lab", else "lab_", ...), whatever suffix the collision rule once gave
  /// it; empty when there is none.
  std::string childNamed(const std::string& lowerName, const std::string& parent) const;

 private:
  // The places of the definitions that the lookups find first.
  struct Index {
    std::unordered_map<std::string, std::size_t> byId;
    std::unordered_map<std::string, std::size_t> hostGroupByLowerId;
    // Host groups by their lower-cased parent and their id without its
    // trailing "_" (stemKey), in list order.
    std::unordered_map<std::string, std::vector<std::size_t>> hostGroupsByParentAndStem;
    void add(const vesk::GroupRecord& definition, std::size_t place);
    void clear();
  };

  Value list_ = Value::newList();
  std::vector<vesk::GroupRecord> records_;  // list_ parsed
  std::size_t serverCount_ = 0;
  Index server_;
  // Added definitions come after the server's, so they are found only when
  // the server's part holds no match.
  Index added_;
};

}  // namespace vdc::grouphandling
