// How a directory tells what changed: who it is, which attribute anchors an
// entry across renames and moves, and which attribute counts its changes.
//
// - Active Directory and Samba: the root DSE's dsServiceName and the
//   invocationId of that NTDS Settings object name one database of one
//   domain controller; objectGUID anchors; uSNChanged counts, and the root
//   DSE's highestCommittedUSN, read before a search, is the mark.
// - OpenLDAP: the naming context's entryUUID names the database; entryUUID
//   anchors; entryCSN counts (its ordering rule allows ">="), and the largest
//   entryCSN a run saw is the mark (the lowest contextCSN of the naming
//   context, read before the search, where the server shows one).
// - Any other server: no change tracking. modifyTimestamp would need a
//   margin against clock skew and misses changes replicated late, so such a
//   server is read whole on every run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/value.h"

namespace vdc::ldap {
class Directory;
class DirectoryConnection;
}

namespace vdc::incremental {

enum class Tracking { None, UsnChanged, EntryCsn };

/// "uSNChanged", "entryCSN", or "" for None.
const char* trackingAttribute(Tracking tracking);

struct DirectoryMarks {
  Tracking tracking = Tracking::None;
  /// Who the directory is; a change means another server or a restored one.
  std::string identity;
  /// The anchor attribute; empty: the DN anchors.
  std::string anchorAttribute;
  /// The mark read before the search: highestCommittedUSN, or a contextCSN;
  /// empty when the run's entries give it.
  std::string markBefore;
  /// Why there is no change tracking, for the log.
  std::string why;
};

/// Reads the root DSE (and the entries naming the databases) of the
/// directory that `searchBases` are read from; `address` names a server that
/// shows no identity of its own. Bases in several naming contexts of an
/// OpenLDAP server give the identities of all of them.
DirectoryMarks readDirectoryMarks(ldap::DirectoryConnection& connection, const std::vector<std::string>& searchBases,
                                  const std::string& address);

/// Whether mark `a` lies before mark `b` (numbers for uSNChanged, CSN texts
/// for entryCSN). Unreadable numbers compare as lying before.
bool markBefore(Tracking tracking, const std::string& a, const std::string& b);

/// The filter term for the entries changed after the mark:
/// "(uSNChanged>=mark+1)", or entryCSN at or above the mark but not equal to it.
std::string changedSince(Tracking tracking, const std::string& mark);

/// The newest entryCSN of the entries that `filter` matches below the bases;
/// empty when none matches.
std::string newestCsn(ldap::Directory& directory, const std::vector<std::string>& bases, const std::string& filter,
                      std::int64_t pageSize);

/// `filter` and `term` both: "(&filter term)", the filter put in parentheses
/// when it is written without them.
std::string bothFilters(const std::string& filter, const std::string& term);

}  // namespace vdc::incremental
