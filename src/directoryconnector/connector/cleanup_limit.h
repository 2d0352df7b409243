// A brake on mass clean-up: when far more clients than usual are absent from
// the directory (a changed search base, an account that lost read rights),
// or the computer search found nothing at all, the clean-up is skipped
// instead of stripping the server bare.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/value.h"

namespace vdc::connector {

/// What the clean-up of absent clients would change on the server.
struct CleanupReach {
  /// Absent clients that it would change: with an assignment below the root
  /// group (DN strategy), or not yet gathered in "not_in_directory".
  std::size_t clients = 0;
  /// The group assignments it would remove.
  std::size_t assignments = 0;
};

/// `behaviour.max_absent_clients`: a whole number of clients, or "P%" of the
/// server's clients at the start of the run. Absent or null: no limit.
class AbsentClientLimit {
 public:
  /// Reads the setting from the behaviour branch; a malformed value is a
  /// ValueFailure naming the key and the forms it takes.
  static AbsentClientLimit fromBehaviour(const Value& behaviour);

  bool isSet() const { return set_; }
  /// Whether `absent` of `serverClients` clients is more than the limit allows.
  bool isExceededBy(std::size_t absent, std::size_t serverClients) const;
  /// The limit as the operator wrote it ("25", "10%").
  const std::string& text() const { return text_; }

  /// The ERROR message for a run that exceeds the limit.
  std::string refusal(std::size_t absent, std::size_t serverClients) const;

  /// Why the clean-up must not run, or empty when it may: the computer search
  /// (`searchBase`, `filter`) found no entry and the clean-up would change
  /// clients, which only a limit that allows them all permits; or the limit
  /// is exceeded by the clients the clean-up would change.
  std::string cleanupRefusal(const CleanupReach& reach, std::size_t serverClients, bool searchFoundNothing,
                             const std::string& searchBase, const std::string& filter) const;

 private:
  bool set_ = false;
  bool percent_ = false;
  double value_ = 0;  // clients, or percent
  std::string text_;
};

}  // namespace vdc::connector
