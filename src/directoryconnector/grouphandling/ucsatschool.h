// Group handling for UCS@school directories: each school becomes a host group,
// each of its room groups a host group below it, and the room memberships of
// the clients of this run become assignments.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {

class UCSatSchoolGroupHandler : public BaseGroupHandler {
 public:
  /// Reads both caches from the server (never again). The schools are
  /// searched below `search.searchBase`, every search paged by
  /// `search.pageSize`. `overrideRootDir` is `behaviour.override_root_dir` as
  /// configured (absent: null): true or null puts the schools at the top
  /// level, a false value (a text such as "false" included) below the root group.
  UCSatSchoolGroupHandler(std::string rootGroup, vesk::Session& session, ldap::DirectoryConnection& connection,
                          ldap::DirectorySearch search, const Value& overrideRootDir);

  /// Records the client for the school processing; one empty entry.
  Generator<Value> processGroups(std::string clientId, Value parentGroups, Value description) override;
  /// The schools, each followed by its rooms, searched when first pulled.
  Generator<Value> postClientProcessing() override;

  Generator<Value> processUCSAtSchoolGroups();
  /// The room groups of one school element and their memberships.
  Generator<Value> processGroupsOfSchool(Value school);

  /// The value of the first component of a distinguished name, untrimmed.
  /// Value failure without a comma or without "=" in that component.
  static std::string getCN(const std::string& dn);

  /// The setting as held (true when absent or null).
  const Value& overrideRootDir() const { return override_root_dir; }
  const std::set<std::string>& clientsForProcessing() const { return _clientsForProcessing; }

 private:
  /// The room group's id after the name-collision rule, and its creation (or null).
  std::pair<std::string, Value> roomGroup(const std::string& wantedId, const std::string& parentId,
                                          const Value& description);
  /// Assigns the members recorded in this run; `members` gets every member's id.
  Generator<Value> assignMembers(std::string roomId, std::vector<Value> names, std::set<std::string>& members);
  bool isAssigned(const std::string& clientId, const std::string& groupId) const;
  /// Removes the room's assignments of clients that are no longer members.
  Generator<Value> removeStaleAssignments(std::string roomId, std::set<std::string> members);
  ldap::DirectoryConnection& _directoryConnection;
  ldap::DirectorySearch _search;
  /// The references met by this run's searches, each logged once.
  ldap::ReferenceLog _references;
  Value override_root_dir;
  bool _schoolsAtTopLevel = true;  // override_root_dir read as a switch
  std::set<std::string> _clientsForProcessing;
};

}  // namespace vdc::grouphandling
