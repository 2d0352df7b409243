// The failure kinds the program raises. The start program turns any of them
// into a failure report that ends with the kind and the message, and status 1.
#pragma once

#include <stdexcept>
#include <string>

namespace vdc {

/// A plain failure with a message.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
  /// The kind shown in failure reports.
  virtual const char* kind() const noexcept { return "Exception"; }
};

/// A map has no member of that name, or a set no such entry.
class KeyFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "KeyError"; }
};

/// A list has no item at that place.
class IndexFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "IndexError"; }
};

/// A value of the right kind that is invalid.
class ValueFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "ValueError"; }
};

/// A value of the wrong kind (a text where a map was expected, ...).
class TypeFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "TypeError"; }
};

/// A name that an object refuses to give out.
class AttributeFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "AttributeError"; }
};

/// An operating-system level failure: a file that cannot be read, a socket error.
class OSFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "OSError"; }
};

/// The run did not start its work because another run holds the lock on
/// what it would write to: it ends with status 1 and changes nothing.
class RunSkipped : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "LockHeld"; }
};

/// The user interrupted the run (Ctrl-C). Not a Failure, so that no handler
/// that deals with failures swallows it by accident.
class Interrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "Interrupted"; }
};

/// A request to end the process with a status (--help, --version and
/// command-line errors). Travels up to the start program; the run modes
/// return their status instead.
class ExitRequest : public std::exception {
 public:
  explicit ExitRequest(int status = 0) : status_(status) {}
  int status() const noexcept { return status_; }
  const char* what() const noexcept override { return "exit requested"; }

 private:
  int status_;
};

/// "Kind: message", the form a failure takes inside another message and in the
/// failure report; control characters in the message are escaped (escapeControls).
std::string describeFailure(const std::exception& e);

}  // namespace vdc
