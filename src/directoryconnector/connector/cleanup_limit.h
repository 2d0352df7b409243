// A brake on mass clean-up: when far more clients than usual are absent from
// the directory (a changed search base, an account that lost read rights),
// the clean-up is skipped instead of stripping the server bare.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/value.h"

namespace vdc::connector {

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

 private:
  bool set_ = false;
  bool percent_ = false;
  double value_ = 0;  // clients, or percent
  std::string text_;
};

}  // namespace vdc::connector
