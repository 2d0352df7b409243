// Group handling for UCS@school directories: each school becomes a host group,
// each of its room groups a host group below it, and the room memberships of
// the clients of this run become assignments.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/generator.h"
#include "common/value.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/ldap/directory.h"
#include "directoryconnector/ldap/scope.h"
#include "directoryconnector/ldap/search.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::grouphandling {

class UCSatSchoolGroupHandler : public BaseGroupHandler {
 public:
  /// Reads both caches from the server (never again). The schools are
  /// searched below every base of `search`, in order (a school below two
  /// overlapping bases once), every search paged by `search.pageSize`, and
  /// placed at the top level or below the root group (a false value, a text
  /// such as "false" included, puts them below it). A school or room group
  /// at or below one of `exclusions` (which outlive the handler; null: none)
  /// is out of scope: its group and assignments are left as they are.
  UCSatSchoolGroupHandler(std::string rootGroup, vesk::Session& session, ldap::Directory& directory,
                          ldap::DirectorySearch search, settings::SchoolPlacement placement,
                          const ldap::Exclusions* exclusions = nullptr);

  /// Records the client for the school processing; one empty entry.
  Generator<vesk::Action> processGroups(std::string clientId, Value parentGroups, Value description) override;
  /// The schools, each followed by its rooms, searched when first pulled.
  Generator<vesk::Action> postClientProcessing() override;
  /// With group_not_in_directory and override_root_dir: the absent clients,
  /// less those to ignore, lose every host-group assignment and are gathered
  /// in "not_in_directory". Otherwise none.
  AbsentClientCleanup absentClientCleanup(const AbsentClients& clients) override;

  Generator<vesk::Action> processUCSAtSchoolGroups();
  /// One school element's group, then its rooms.
  Generator<vesk::Action> processSchool(ldap::Element school);
  /// The room groups of one school element and their memberships.
  Generator<vesk::Action> processGroupsOfSchool(ldap::Element school);

  /// The value of the first component of a distinguished name, untrimmed.
  /// Value failure without a comma or without "=" in that component.
  static std::string getCN(const std::string& dn);

  const std::set<std::string>& clientsForProcessing() const { return clientsForProcessing_; }

 private:
  /// Whether `directory.exclude` leaves the school or room entry out; says so.
  bool isExcluded(const ldap::Element& entry, std::string_view what) const;
  /// The room group's id after the name-collision rule, and its creation (or the empty entry).
  std::pair<std::string, vesk::Action> roomGroup(const std::string& wantedId, const std::string& parentId,
                                          const Value& description);
  /// Assigns the members recorded in this run; `members` gets every member's id.
  Generator<vesk::Action> assignMembers(std::string roomId, std::vector<Value> names, std::set<std::string>& members);
  bool isAssigned(const std::string& clientId, const std::string& groupId) const;
  /// Removes the room's assignments of clients that are no longer members.
  Generator<vesk::Action> removeStaleAssignments(std::string roomId, std::set<std::string> members);
  ldap::Directory& directory_;
  ldap::DirectorySearch search_;
  settings::SchoolPlacement placement_;
  const ldap::Exclusions* exclusions_;
  /// The references met by this run's searches, each logged once.
  ldap::ReferenceLog references_;
  bool schoolsAtTopLevel_;  // the placement's switch, taken when the handler is made
  std::set<std::string> clientsForProcessing_;
};

}  // namespace vdc::grouphandling
