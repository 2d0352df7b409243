// The server's records that the connector reads and sends back: assignments
// (ObjectToGroup), groups and hosts. Each is parsed once, where the answer
// comes in, into the members the connector reads; the record itself stays as
// the server wrote it (its members in their order, the ones the connector
// does not read included), so that a record sent back and a record in a log
// line are exactly the server's. A member the record lacks reads null; the
// members are as the server wrote them (texts, normally).
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "common/format.h"
#include "common/value.h"

namespace vdc::vesk {

/// The group type of the groups the connector keeps.
inline constexpr std::string_view HOST_GROUP = "HostGroup";

/// An ObjectToGroup record: an object (a client) assigned to a group.
struct Assignment {
  Value groupId;
  Value objectId;
  Value groupType;

  /// A record of the server's answer (of any shape).
  static Assignment fromServer(Value record);
  /// The assignment of the client to the host group, as the connector makes it.
  static Assignment toHostGroup(const std::string& groupId, const std::string& clientId);

  /// The record with both ids null: its other members, in their order, which
  /// many records share; withIds() puts the ids back.
  Value withoutIds() const;
  static Assignment withIds(const Value& withoutIds, Value groupId, Value objectId);

  bool isHostGroup() const { return groupType == Value(HOST_GROUP); }
  /// The record as the server wrote it or as it is sent.
  const Value& value() const { return record_; }
  friend bool operator==(const Assignment& a, const Assignment& b) { return a.record_ == b.record_; }

 private:
  Value record_;
};

/// A group definition.
struct GroupRecord {
  Value id;
  Value description;
  Value notes;
  Value parentGroupId;
  Value type;

  static GroupRecord fromServer(Value record);
  /// A host group's definition as the connector creates it, of the values as given.
  static GroupRecord hostGroup(Value id, Value parentGroupId, Value description, Value notes);

  bool isHostGroup() const { return type == Value(HOST_GROUP); }
  const Value& value() const { return record_; }
  friend bool operator==(const GroupRecord& a, const GroupRecord& b) { return a.record_ == b.record_; }

 private:
  Value record_;
};

/// A host object: a client or a depot server.
struct HostRecord {
  Value id;
  /// A depot's network, "10.0.0.0/8".
  Value networkAddress;

  static HostRecord fromServer(Value record);

  /// Whether the host has the member that the client mapping names (the
  /// server's name of a client field, "description").
  bool hasField(std::string_view name) const;
  /// That member; a host that lacks it fails with a key failure, one that is
  /// no map with a type failure.
  const Value& field(std::string_view name) const { return record_[name]; }
  /// The same host with that member set (appended when it lacks it).
  HostRecord withField(std::string_view name, Value value) const;
  const Value& value() const { return record_; }

 private:
  Value record_;
};

/// A ConfigState record: the values of one config for one object, such as
/// the depot ("clientconfig.depot.id") of a client.
struct ConfigStateRecord {
  Value configId;
  Value objectId;
  Value values;

  static ConfigStateRecord fromServer(Value record);

  /// The one value when the record holds exactly one text value (a depot's
  /// id), else none.
  const std::string* singleText() const;
  const Value& value() const { return record_; }

 private:
  Value record_;
};

}  // namespace vdc::vesk

namespace vdc::detail {

// "{}" and "{:r}" show a record as its map would.
template <typename Record>
struct RecordFormatter : QuotedOption {
  template <typename FormatContext>
  auto format(const Record& record, FormatContext& ctx) const {
    const std::string text = quotedForm ? record.value().quotedText() : record.value().plainText();
    return std::copy(text.begin(), text.end(), ctx.out());
  }
};

}  // namespace vdc::detail

template <>
struct fmt::formatter<vdc::vesk::Assignment> : vdc::detail::RecordFormatter<vdc::vesk::Assignment> {};
template <>
struct fmt::formatter<vdc::vesk::GroupRecord> : vdc::detail::RecordFormatter<vdc::vesk::GroupRecord> {};
template <>
struct fmt::formatter<vdc::vesk::ConfigStateRecord> : vdc::detail::RecordFormatter<vdc::vesk::ConfigStateRecord> {};
template <>
struct fmt::formatter<vdc::vesk::HostRecord> : vdc::detail::RecordFormatter<vdc::vesk::HostRecord> {};
