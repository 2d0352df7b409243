// The behaviour settings that shape the groups: read once from the behaviour
// branch and handed to the handlers and the builders.
#pragma once

#include "common/value.h"

namespace vdc::grouphandling {

/// `behaviour.group_description`: the description a created group gets.
enum class GroupDescription {
  None,       ///< absent or any other value: no description
  Dn,         ///< "dn": the client's DN, less the pieces inside the group's own unit
  Directory,  ///< "directory": the unit's own `description` in the directory
};

/// The setting of the behaviour branch; only the exact texts "dn" and
/// "directory" count.
GroupDescription groupDescriptionFrom(const Value& behaviour);

/// `behaviour.group_handling` ("dn" when absent), which the synchronisation
/// run takes out of the tree.
struct GroupStrategy {
  enum class Handler { DnBased, UcsAtSchool };
  /// UcsAtSchool for "ucsatschool", blanks around it allowed; DnBased for
  /// every other value.
  Handler handler = Handler::DnBased;
  /// Whether the value is exactly "dn" or "ucsatschool": the clean-up phases
  /// of a strategy run only then.
  bool namedExactly = true;

  /// From the taken-out value, which the settings build makes a text.
  static GroupStrategy from(const Value& setting);
  bool is(Handler h) const { return handler == h && namedExactly; }
};

}  // namespace vdc::grouphandling
