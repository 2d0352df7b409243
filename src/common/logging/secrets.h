// The secret store: registered texts are replaced by "***secret***" in every
// finished log line (except on handlers whose formatter was made at SECRET level).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/logging/singleton.h"
#include "common/value.h"

namespace vdc::logging {

class SecretFilter : public Singleton<SecretFilter> {
 public:
  /// Applies to later additions only.
  void set_min_length(int minLength);
  int min_length() const;
  void clear_secrets();
  /// Registers each text of at least the minimum length, with its percent-encoded
  /// form. Empty values are passed over; a value that is no text raises a
  /// TypeFailure after the values before it were added. Also wraps the formatters
  /// of the root logger's handlers so that they mask.
  void add_secrets(const std::vector<Value>& secrets);
  template <typename... T>
  void add_secrets(const T&... secrets) {
    add_secrets(std::vector<Value>{Value(secrets)...});
  }
  /// Removes the given texts only: encoded forms registered with them stay.
  void remove_secrets(const std::vector<Value>& secrets);
  template <typename... T>
  void remove_secrets(const T&... secrets) {
    remove_secrets(std::vector<Value>{Value(secrets)...});
  }
  /// The registered texts (a snapshot).
  std::vector<std::string> secrets() const;

  /// Every occurrence of every registered secret replaced by "***secret***".
  std::string mask(std::string text) const;

  /// Wraps every formatter of the root logger's handlers that is no ContextSecretFormatter.
  void initialize_handlers();

 private:
  friend class Singleton<SecretFilter>;
  explicit SecretFilter(int minLength = 6) : minLength_(minLength) {}

  using Set = std::vector<std::string>;
  std::shared_ptr<const Set> snapshot() const;

  mutable std::mutex mutex_;
  int minLength_;
  // Replaced as a whole on every change, so a line being masked sees one state.
  std::shared_ptr<const Set> secrets_ = std::make_shared<Set>();
};

/// The library's secret store.
SecretFilter& secret_filter();

/// RFC 3986 percent-encoding with the slash left as it is.
std::string percentEncode(std::string_view text);

}  // namespace vdc::logging
