// How far a vesk server has drifted from the directory it mirrors: its state
// next to the state a first run over an empty server makes from the same
// directory, with the collision suffixes ("_") of group names set aside.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/value.h"

namespace vdc::test {

class SlapdFixture;
class SimulatorFixture;

/// The differences below the root group.
struct MirrorDifference {
  long clients = 0;      ///< clients whose groups below the root group differ
  long assignments = 0;  ///< assignments to the root group or below it that one side lacks
  long groups = 0;       ///< groups below the root group that one side lacks
  bool none() const { return clients == 0 && assignments == 0 && groups == 0; }
  /// "clients 0, assignments 0, groups 0".
  std::string describe() const;
};

/// Compares two simulator states (`state` and `fresh`, as SimulatorFixture::state()
/// gives them) by the paths of the groups below `rootGroup`, each name without
/// its trailing "_".
MirrorDifference mirrorDifference(const Value& state, const Value& fresh, const std::string& rootGroup);

/// The paths of the client's groups in the state ("building a/room 101"),
/// suffixes set aside, sorted; "" for the root group itself.
std::vector<std::string> groupPathsOf(const Value& state, const std::string& client, const std::string& rootGroup);

/// Where the example configuration (examples/directory-connector.yaml) is
/// pointed elsewhere, for runs of it as it ships.
struct ShippedTargets {
  std::string directoryAddress;
  std::string bindDn;
  std::string directoryPasswordFile;
  std::string searchBase;
  std::string caFile;  ///< the directory's CA, for its `verify`
  std::string veskAddress;
  std::string veskUser;
  std::string veskPasswordFile;
  std::string logFile;

  /// The slapd and the simulator, with the password files
  /// "directory-password" and "vesk-password" and the log in `dir`.
  static ShippedTargets of(const SlapdFixture& slapd, const SimulatorFixture& server, const std::string& dir,
                           const std::string& searchBase);
};

/// The example configuration with its names replaced by the targets and
/// writing switched on, then `edits` (text, replacement) applied in order;
/// an edit whose text the file lacks raises std::runtime_error.
std::string shippedConfiguration(const ShippedTargets& targets,
                                 const std::vector<std::pair<std::string, std::string>>& edits = {});

}  // namespace vdc::test
