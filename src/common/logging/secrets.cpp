/*
 * Keeps the registered secrets in a list that is never changed once published, and replaces them
 * in text. Each change copies or rebuilds the list under the mutex and swaps the shared pointer;
 * mask takes a snapshot and then works without the lock. Adding secrets also wraps the formatters
 * on the root logger's handlers, which is how finished log lines come to be masked.
 */
#include "common/logging/secrets.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/logging/constants.h"
#include "common/logging/formatters.h"
#include "common/logging/handlers.h"
#include "common/logging/logging.h"
#include "common/utf8.h"

namespace vdc::logging {

namespace {

std::size_t characterCount(std::string_view utf8) {
  // Continuation bytes do not start a character.
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char c) { return !utf8::isContinuation(c); }));
}

}  // namespace

// Works byte by byte, so a character beyond ASCII becomes one escape per UTF-8 byte: "a b/ü" gives
// "a%20b/%C3%BC".
std::string percentEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) out += static_cast<char>(c);
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// The reference outlives the temporary pointer because the singleton's static pointer keeps the
// object.
SecretFilter& secret_filter() { return *SecretFilter::instance(); }

void SecretFilter::set_min_length(int minLength) {
  std::lock_guard lock(mutex_);
  minLength_ = minLength;
}

int SecretFilter::min_length() const {
  std::lock_guard lock(mutex_);
  return minLength_;
}

std::shared_ptr<const SecretFilter::Set> SecretFilter::snapshot() const {
  std::lock_guard lock(mutex_);
  return secrets_;
}

std::vector<std::string> SecretFilter::secrets() const { return *snapshot(); }

void SecretFilter::clear_secrets() {
  std::lock_guard lock(mutex_);
  secrets_ = std::make_shared<Set>();
}

void SecretFilter::add_secrets(const std::vector<Value>& secrets) {
  // Runs before any value is looked at, so the formatters are wrapped even if a later value throws
  // or none is long enough.
  initialize_handlers();
  auto add = [](Set& set, std::string text) {
    if (std::find(set.begin(), set.end(), text) == set.end()) set.push_back(std::move(text));
  };
  for (const Value& secret : secrets) {
    if (!secret.truthy()) continue;
    if (!secret.isString()) throw TypeFailure("a secret must be a text");
    const std::string& text = secret.asString();
    std::lock_guard lock(mutex_);
    // Length counts characters, not bytes: "üüüüüü" is 12 bytes but 6 characters and meets a
    // minimum of 6. A negative minimum is raised to 0 first, as the cast would turn it into a huge
    // number that refuses everything.
    if (characterCount(text) < static_cast<std::size_t>(std::max(minLength_, 0))) continue;
    auto updated = std::make_shared<Set>(*secrets_);
    add(*updated, text);
    add(*updated, percentEncode(text));
    // Messages show their arguments with control characters escaped.
    if (std::string escaped = escapeControls(text); escaped != text) add(*updated, std::move(escaped));
    secrets_ = std::move(updated);
  }
}

void SecretFilter::remove_secrets(const std::vector<Value>& secrets) {
  std::lock_guard lock(mutex_);
  auto updated = std::make_shared<Set>(*secrets_);
  for (const Value& secret : secrets) {
    // Unlike add_secrets, a value that is no text is skipped without a failure.
    if (!secret.isString()) continue;
    std::erase(*updated, secret.asString());
  }
  secrets_ = std::move(updated);
}

std::string SecretFilter::mask(std::string text) const {
  auto set = snapshot();
  for (const std::string& secret : *set) {
    if (secret.empty()) continue;
    std::string::size_type at = text.find(secret);
    if (at == std::string::npos) continue;
    std::string out;
    std::string::size_type from = 0;
    while (at != std::string::npos) {
      out.append(text, from, at - from);
      out += SECRET_REPLACEMENT_STRING;
      // The search goes on behind the match in the old text, so inserted replacements are not
      // searched for the same secret. With "hunter22" in "x=hunter22;", at is 2 and from becomes
      // 10, leaving ";" for the final append.
      from = at + secret.size();
      at = text.find(secret, from);
    }
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

void SecretFilter::initialize_handlers() {
  for (const auto& handler : logger().handlers()) {
    auto formatter = handler->formatter();
    // Skipping formatters already wrapped keeps repeated calls from nesting one wrapper in
    // another.
    if (!formatter || std::dynamic_pointer_cast<ContextSecretFormatter>(formatter)) continue;
    handler->setFormatter(std::make_shared<ContextSecretFormatter>(formatter));
  }
}

}  // namespace vdc::logging
