#include "directoryconnector/cli/incremental_run.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/incremental/state.h"
#include "directoryconnector/incremental/tracking.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/scope.h"

namespace vdc {

namespace {

using incremental::DirectoryMarks;
using incremental::EntryRecord;
using incremental::SyncState;
using incremental::Tracking;

using Clock = std::chrono::system_clock;

std::int64_t epochSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

/// What one entry tells the state.
struct EntryFacts {
  std::string anchor;
  std::string dn;
  std::string clientId;
  /// The value of the change attribute.
  std::string change;
};

std::string firstText(const ldap::Element& element, std::string_view attribute) {
  const std::optional<Value> value = ldap::findAttributeInElement(element, attribute);
  return value ? value->plainText() : std::string();
}

/// The facts of elements, read without messages.
class EntryReader {
 public:
  EntryReader(const settings::Settings& settings, const DirectoryMarks& marks)
      : identifying_(settings.behaviour.identifyingAttribute.get()),
        idAttribute_(settings.mapping.client.get().id),
        anchor_(marks.anchorAttribute),
        change_(incremental::trackingAttribute(marks.tracking)) {}

  EntryFacts facts(const ldap::Element& element) const {
    EntryFacts f;
    if (const std::optional<Value> dn = element.member(identifying_)) f.dn = dn->plainText();
    f.anchor = anchor_.empty() ? f.dn : firstText(element, anchor_);
    if (std::optional<std::string> id = connector::clientIdOf(element, idAttribute_, f.dn)) f.clientId = std::move(*id);
    if (!change_.empty()) f.change = firstText(element, change_);
    return f;
  }

 private:
  std::string identifying_;
  std::string idAttribute_;
  std::string anchor_;
  std::string change_;
};

/// Why a run reads everything; `unexpected` reasons are warned about.
struct FullReadReason {
  std::string text;
  bool unexpected = false;
};

/// The read an incremental run makes, worked out when the conversion first
/// asks for an element, so that nothing is read from the directory before
/// the server session is open and the root group checked.
struct IncrementalRead {
  const settings::Settings& settings;
  const IncrementalRun& run;
  const ldap::DirectorySearch& search;
  ldap::DirectoryConnection& connection;
  settings::ComputerAttributes attributes;
  report::RunReport* report;
  Clock::time_point started = Clock::now();

  /// Filled as the read goes on.
  DirectoryMarks marks{};
  std::optional<SyncState> previous{};
  DeltaScope scope{};
  /// The state after this run, when it may be written.
  SyncState next{};
  /// Why no state may be written after this run; empty when it may.
  std::string unsaved{};

  void tell(report::ReadKind kind) {
    if (report) report->directoryRead(std::move(kind));
  }
};

std::string hoursText(std::chrono::milliseconds span) {
  return fmt::format("{:.1f}", std::chrono::duration<double, std::ratio<3600>>(span).count());
}

/// Whether the previous state can vouch for a read of the changes; why not.
std::optional<FullReadReason> fullReadReason(IncrementalRead& read, const incremental::LoadedState& loaded) {
  const std::string& path = read.run.stateFile;
  const DirectoryMarks& marks = read.marks;
  if (path.empty()) return FullReadReason{"no state_file is set, so no run can tell the next what it read", true};
  if (marks.tracking == Tracking::None) return FullReadReason{"the directory tracks no changes: " + marks.why, true};
  if (loaded.missing) return FullReadReason{fmt::format("there is no state file {} yet", quoteText(path))};
  if (!loaded.state)
    return FullReadReason{fmt::format("the state file {} is not usable: {}", quoteText(path), loaded.problem), true};
  const SyncState& state = *loaded.state;
  if (state.fingerprint != read.run.fingerprint)
    return FullReadReason{fmt::format("the state file {} was written under other settings (a changed configuration, "
                                      "or the state file of another configuration)",
                                      quoteText(path)),
                          true};
  if (state.identity != marks.identity)
    return FullReadReason{fmt::format("the directory is not the one the state was read from ({} then, {} now): "
                                      "another domain controller behind the address, or a restored one",
                                      quoteText(state.identity), quoteText(marks.identity)),
                          true};
  if (state.tracking != incremental::trackingAttribute(marks.tracking) || state.mark.empty())
    return FullReadReason{"the state holds no mark of the directory's changes", true};
  if (!marks.markBefore.empty() && incremental::markBefore(marks.tracking, marks.markBefore, state.mark))
    return FullReadReason{fmt::format("the directory's change mark went back from {} to {}", quoteText(state.mark),
                                      quoteText(marks.markBefore)),
                          true};
  const auto sinceFull = read.started - Clock::time_point(std::chrono::seconds(state.lastFullRead));
  if (sinceFull < -std::chrono::hours(1))
    return FullReadReason{"the state's last full read lies in the future (the clock was put back)", true};
  if (sinceFull >= read.run.fullReadEvery)
    return FullReadReason{fmt::format("the last full read was {} hours ago (directory -> full_read_every: {})",
                                      hoursText(std::chrono::duration_cast<std::chrono::milliseconds>(sinceFull)),
                                      hoursText(read.run.fullReadEvery))};
  return std::nullopt;
}

/// The entries a full read hands on, recorded for the next state. `largest`:
/// the newest change known before (of the units), which the mark must cover.
Generator<ldap::Element> recordEntries(Generator<ldap::Element> elements, const EntryReader& reader, IncrementalRead& read,
                                       std::string largest) {
  const Tracking tracking = read.marks.tracking;
  for (ldap::Element& element : elements) {
    if (!element.isReference) {
      EntryFacts f = reader.facts(element);
      if (f.anchor.empty()) {
        if (read.unsaved.empty())
          read.unsaved = fmt::format("the entry {} has no {}", quoteText(f.dn), read.marks.anchorAttribute);
      } else {
        if (!f.change.empty() && (largest.empty() || incremental::markBefore(tracking, largest, f.change)))
          largest = f.change;
        read.next.entries.insert_or_assign(std::move(f.anchor), EntryRecord{std::move(f.dn), std::move(f.clientId)});
      }
    }
    co_yield std::move(element);
  }
  // Active Directory's mark was read before the search; OpenLDAP's is the
  // newest change seen unless the naming context showed its own.
  read.next.mark = tracking == Tracking::EntryCsn && read.marks.markBefore.empty() ? largest : read.marks.markBefore;
}

/// The changed entries, held (they are few), or why a full read is needed.
struct Changes {
  std::vector<ldap::Element> elements;  // entries and references, in the directory's order
  std::vector<EntryFacts> facts;
  std::optional<FullReadReason> fallback;
};

/// The units (and, for the school strategy, the groups) whose change moves
/// computers without changing them: a renamed or moved unit carries its
/// computers to new names, and room memberships live in the groups.
std::string structureFilter(const settings::Settings& settings) {
  std::string classes = "(objectClass=organizationalUnit)(objectClass=container)";
  if (settings.behaviour.groupHandling.peek().handler == settings::GroupStrategy::Handler::UcsAtSchool)
    classes += "(objectClass=univentionGroup)(objectClass=posixGroup)(objectClass=group)"
               "(objectClass=groupOfNames)(objectClass=groupOfUniqueNames)";
  return "(|" + classes + ")";
}

Changes readChanges(IncrementalRead& read, const EntryReader& reader) {
  Changes changes;
  const SyncState& state = *read.previous;
  const Tracking tracking = read.marks.tracking;
  const std::string term = incremental::changedSince(tracking, state.mark);
  const std::vector<std::string> bases = read.search.computerBases();
  for (const std::string& base : bases)
    for (const ldap::SearchEntry& unit : ldap::searchEntries(read.connection, base,
                                                             incremental::bothFilters(structureFilter(read.settings), term),
                                                             {}, read.search.pageSize)) {
      if (unit.isReference) continue;
      changes.fallback = FullReadReason{fmt::format("{} changed since the last run", quoteText(unit.dn))};
      return changes;
    }
  // More changes than this are read more cheaply whole, and a full read cleans up too.
  const std::size_t limit = std::max<std::size_t>(1000, state.entries.size() / 10);
  std::set<std::string> anchors;
  for (ldap::Element& element : ldap::readElementsOfBases(read.connection, bases,
                                                          incremental::bothFilters(read.search.filter, term),
                                                          read.attributes, read.search.identifyingAttribute,
                                                          read.search.pageSize)) {
    if (!element.isReference) {
      EntryFacts f = reader.facts(element);
      const auto unexplained = [&](std::string why) {
        changes.fallback = FullReadReason{fmt::format("the directory's answer does not fit the state: {}", why), true};
      };
      if (f.anchor.empty()) {
        unexplained(fmt::format("the entry {} has no {}", quoteText(f.dn), read.marks.anchorAttribute));
      } else if (!anchors.insert(f.anchor).second) {
        unexplained(fmt::format("the entry {} came twice", quoteText(f.dn)));
      } else if (f.change.empty() || !incremental::markBefore(tracking, state.mark, f.change)) {
        unexplained(fmt::format("the entry {} has {} {}, not after the mark {}", quoteText(f.dn),
                                incremental::trackingAttribute(tracking), quoteText(f.change), quoteText(state.mark)));
      } else if (changes.facts.size() >= limit) {
        changes.fallback = FullReadReason{fmt::format("more than {} entries changed since the last run", limit)};
      }
      if (changes.fallback) return changes;
      changes.facts.push_back(std::move(f));
    }
    changes.elements.push_back(std::move(element));
  }
  return changes;
}

/// The state after a read of changes, and the ids that renamed entries left:
/// those no entry of the directory gives any more. The previous state
/// becomes the next one, changed in place.
void applyChanges(IncrementalRead& read, const std::vector<EntryFacts>& changed) {
  SyncState& state = read.next;
  state = std::move(*read.previous);
  read.previous.reset();
  // How many entries give each id, counted before anything is changed.
  std::unordered_map<std::string_view, long> uses;
  uses.reserve(state.entries.size() + changed.size());
  for (const auto& [anchor, record] : state.entries) ++uses[record.clientId];
  std::vector<std::string> former;
  std::string largest = state.mark;
  for (const EntryFacts& f : changed) {
    if (read.marks.tracking == Tracking::EntryCsn && incremental::markBefore(Tracking::EntryCsn, largest, f.change))
      largest = f.change;
    ++uses[f.clientId];
    const auto known = state.entries.find(f.anchor);
    if (known == state.entries.end()) continue;
    --uses[known->second.clientId];
    if (known->second.clientId != f.clientId) {
      logger().info("Renamed in the directory: {} (client {}) was {} (client {}).", quoteText(f.dn),
                    quoteText(f.clientId), quoteText(known->second.dn), quoteText(known->second.clientId));
      former.push_back(known->second.clientId);
    } else if (known->second.dn != f.dn) {
      logger().info("Moved in the directory: {} was {}.", quoteText(f.dn), quoteText(known->second.dn));
    }
  }
  for (const std::string& id : former)
    if (uses[id] == 0 && std::find(read.scope.formerIds.begin(), read.scope.formerIds.end(), id) == read.scope.formerIds.end())
      read.scope.formerIds.push_back(id);
  // The counts hold views of the records replaced here: they are done with.
  uses.clear();
  for (const EntryFacts& f : changed) state.entries.insert_or_assign(f.anchor, EntryRecord{f.dn, f.clientId});
  state.mark = read.marks.markBefore.empty() ? largest : read.marks.markBefore;
}

void logFullRead(const FullReadReason& reason) {
  if (reason.unexpected)
    logger().warning("Reading every directory entry: {}.", reason.text);
  else
    logger().notice("Reading every directory entry: {}.", reason.text);
}

Generator<ldap::Element> incrementalElements(IncrementalRead& read) {
  read.marks = incremental::readDirectoryMarks(read.connection, read.search.computerBases(), read.run.address);
  if (!read.marks.anchorAttribute.empty()) read.attributes.tracking.insert(read.marks.anchorAttribute);
  if (read.marks.tracking != Tracking::None)
    read.attributes.tracking.insert(incremental::trackingAttribute(read.marks.tracking));
  const EntryReader reader(read.settings, read.marks);

  incremental::LoadedState loaded;
  if (!read.run.stateFile.empty()) loaded = incremental::loadState(read.run.stateFile);
  std::optional<FullReadReason> full = fullReadReason(read, loaded);
  if (!full) {
    read.previous = std::move(loaded.state);
    Changes changes = readChanges(read, reader);
    full = std::move(changes.fallback);
    if (!full) {
      const std::size_t known = read.previous->entries.size();
      read.tell({"delta", fmt::format("{} entries changed since the mark {}", changes.facts.size(),
                                      read.previous->mark)});
      applyChanges(read, changes.facts);
      read.scope.active = true;
      read.scope.description =
          "read of the changes: clients that left the directory are cleaned up by the next full read";
      logger().notice("Reading only the directory entries changed since the last run: {} of {}.", changes.facts.size(),
                      known);
      for (ldap::Element& element : changes.elements) co_yield std::move(element);
      co_return;
    }
  }
  // Without a mark of its own the directory's newest change of a unit must
  // lie below the next mark, or the next run would find it again: it is read
  // before the computers.
  std::string newestUnit;
  if (read.marks.tracking == Tracking::EntryCsn && read.marks.markBefore.empty()) {
    // Only a state that passed every check (a read of the changes was tried) vouches for its mark.
    const std::string since = read.previous ? read.previous->mark : "";
    const std::string units = structureFilter(read.settings);
    newestUnit = incremental::newestCsn(
        read.connection, read.search.computerBases(),
        since.empty() ? units : incremental::bothFilters(units, incremental::changedSince(Tracking::EntryCsn, since)),
        read.search.pageSize);
  }
  // The previous state is of no use to a full read.
  loaded = {};
  read.previous.reset();
  logFullRead(*full);
  read.tell({"full", full->text});
  read.next = SyncState{};
  read.next.lastFullRead = epochSeconds(read.started);
  for (ldap::Element& element :
       recordEntries(ldap::readElementsOfBases(read.connection, read.search.computerBases(), read.search.filter,
                                               read.attributes, read.search.identifyingAttribute, read.search.pageSize),
                     reader, read, std::move(newestUnit)))
    co_yield std::move(element);
}

void saveState(const IncrementalRead& read, const SyncOutcome& outcome) {
  const std::string& path = read.run.stateFile;
  if (path.empty() || read.marks.tracking == Tracking::None) return;
  if (outcome.refused > 0) {
    logger().notice("The state file {} is left as it was: the server refused {} actions, so the next run reads "
                    "those changes again.",
                    quoteText(path), outcome.refused);
    return;
  }
  if (!read.unsaved.empty()) {
    logger().warning("The state file {} is not written: {}; the next run reads every entry.", quoteText(path),
                     read.unsaved);
    return;
  }
  SyncState state = read.next;
  state.fingerprint = read.run.fingerprint;
  state.identity = read.marks.identity;
  state.tracking = incremental::trackingAttribute(read.marks.tracking);
  try {
    incremental::saveState(path, state);
  } catch (const Failure& e) {
    logger().warning("The state file cannot be written: {}; the next run reads every entry.", e.what());
  }
}

}  // namespace

SyncOutcome runIncrementalSynchronisation(const settings::Settings& settings, const IncrementalRun& incremental,
                                          const ldap::DirectorySearch& search, const std::string& rootGroup,
                                          bool exitOnError, ldap::DirectoryConnection& connection,
                                          settings::ComputerAttributes attributes, report::RunReport* report) {
  IncrementalRead read{.settings = settings,
                       .run = incremental,
                       .search = search,
                       .connection = connection,
                       .attributes = std::move(attributes),
                       .report = report};
  Generator<ldap::Element> elements = incrementalElements(read);
  const SyncOutcome outcome =
      runSynchronisation(settings, search, rootGroup, exitOnError, connection, std::move(elements), report, &read.scope, false,
                         report && !report->exclusions().empty() ? &report->exclusions() : nullptr);
  // A skipped clean-up leaves the state as it was: the next run looks again.
  if (outcome.status == 0 && settings.behaviour.writeChangesToVesk.get() && !settings.dryRun.get())
    saveState(read, outcome);
  return outcome;
}

}  // namespace vdc
