// The client-group mapping cache: the server's ObjectToGroup records, kept
// compactly (a run may hold one for each of 100,000 clients). Each record
// keeps its client's id in an arena and refers to its group and to the rest
// of its members, which few records differ in, by number; it is rebuilt as
// the server returned it when it is handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/text_arena.h"
#include "common/value.h"
#include "directoryconnector/vesk/records.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {

class AssignmentCache {
 public:
  /// Replaces the records by the server's (allAssignments()).
  void read(vesk::Session& session);

  /// All records, in order, as a new list of their maps.
  Value records() const;
  /// The client's first record, in order, whose `groupId` passes `test`
  /// (which sees each of the client's records' `groupId` in turn); none when none does.
  std::optional<vesk::Assignment> firstOfClient(const std::string& clientId,
                                                const std::function<bool(const Value& groupId)>& test) const;
  /// The records of a group, in order.
  std::vector<vesk::Assignment> ofGroup(const Value& groupId) const;
  /// The records of a client, in order.
  std::vector<vesk::Assignment> ofClient(const Value& clientId) const;
  /// Whether a record assigns the client to the group.
  bool holds(const Value& groupId, const Value& clientId) const;

  /// Takes out the client's records of the group (their removal was sent).
  void remove(const Value& groupId, const Value& clientId);
  void append(const vesk::Assignment& record);
  /// Takes out the first record equal to this one, if any.
  void removeFirstEqual(const vesk::Assignment& record);

 private:
  // Numbers for the few distinct values that many records share.
  class Table {
   public:
    std::uint32_t number(const Value& value);
    const Value& at(std::uint32_t number) const { return values_[number]; }
    bool find(const Value& value, std::uint32_t& number) const;

   private:
    std::vector<Value> values_;
    std::unordered_map<std::string, std::uint32_t> numbers_;
  };

  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Record {
    std::string_view client;  // objectKey of its `objectId`
    std::uint32_t group;      // `groupId`, in groups_
    std::uint32_t rest;       // the record with both ids null, in rests_
    std::uint32_t next = kNone;  // the client's next record
    bool removed = false;
  };

  vesk::Assignment rebuilt(const Record& record) const;
  /// Calls `visit` with each of the client's records in order until it returns true.
  void forEachOfClient(const Value& clientId, const std::function<bool(const Record&)>& visit) const;

  std::vector<Record> records_;
  std::unordered_map<std::string_view, std::uint32_t> firstOfClient_;
  TextArena clients_;
  Table groups_;
  Table rests_;
};

}  // namespace vdc::grouphandling
