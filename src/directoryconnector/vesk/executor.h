// Sends action streams to the server, or prints them in a dry run.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "common/generator.h"
#include "directoryconnector/vesk/actions.h"
#include "directoryconnector/vesk/changes.h"
#include "directoryconnector/vesk/session.h"

namespace vdc::vesk {

/// An action the server refused: its method, what it was for (empty when the
/// method concerns nothing in particular) and the failure message, in which
/// the action's one-time password is masked.
struct Refusal {
  std::string method;
  std::string target;
  std::string message;
};

/// What executor calls did with their actions. An action the server accepted
/// counts under its kind; one it answered with an error counts as refused.
struct ActionTally {
  long created = 0;       // Method::HostCreateVeskClient
  long updated = 0;       // Method::HostInsertObject
  long groupActions = 0;  // Method::GroupInsertObject, GroupDelete, ObjectToGroupCreateObjects
  long unassigned = 0;    // Method::ObjectToGroupDeleteObjects, ObjectToGroupDelete
  long other = 0;         // any other method (depot assignments among them)
  long refused = 0;
  long unsent = 0;        // numbered or reported but not sent (writing off, dry run)
  /// Told of each refused action, when someone lists them (the run report); not summed.
  std::function<void(Refusal)> onRefused;
  /// The run around the executor call, none of it summed: the phase's name,
  /// which heads its dry-run report; the change log told of every action
  /// pulled and every answer; and whether a dry run prints no report at all.
  std::string phase;
  ChangeLog* changes = nullptr;
  bool quietReport = false;

  /// Whether the server got at least one action, accepted or refused.
  bool sentAny() const { return created + updated + groupActions + unassigned + other + refused > 0; }
  ActionTally& operator+=(const ActionTally& other);
  /// "clients created 4, updated 0, group actions 8, assignments removed 0,
  /// refused actions 0", with ", other actions N" when there were any.
  std::string describe() const;
};

/// Pulls the stream one action at a time, skipping nulls; numbers each action
/// from 1 and, with writeChanges, sends it before pulling the next. In a dry
/// run only the report is printed on standard output. Returns the tally.
ActionTally updateVesk(Session& session, Generator<Action> actions, bool writeChanges = false,
                       bool exitOnError = false, bool dryRun = false);
/// The same, adding to `tally` as it goes, so that a failure keeps the count
/// of what was sent before it.
///
/// `batchAssignments` (a writing run that sends only changes): assignments
/// (objectToGroup_createObjects of one record) are held back and sent many
/// in one call, in the order pulled: when the call's query string would pass
/// 7 KiB (some 45 assignments), at the end of the stream, and
/// before an action that removes a held assignment or deletes its group. When the server refuses a batch, its records are sent one by one,
/// so that each refusal names its record and the others land; refusals and
/// accepted assignments count per record. With exitOnError the first refused
/// record stops the executor, after the actions pulled before the batch was sent.
/// Why the executor refuses to send an action of this wire form
/// (toWireJson) under `limit` without trying, or nothing.
std::optional<std::string> oversizedRefusal(const std::string& wireJson, const RequestLimit& limit);

void updateVesk(Session& session, Generator<Action> actions, bool writeChanges, bool exitOnError, bool dryRun,
                ActionTally& tally, bool batchAssignments = false);
/// The report line of one action, or its quoted form; counts it in `count`.
std::string actionToText(const Action& action, std::map<std::string, int>& count);

}  // namespace vdc::vesk
