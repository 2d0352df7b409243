#include "directoryconnector/settings/switches.h"

#include <array>
#include <mutex>
#include <set>
#include <string>

#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/settings/checks.h"

namespace vdc::settings {

namespace {

// The words an operator writes for "off". Quoted in YAML (or written where
// YAML 1.1 does not read them as a truth value) they arrive as texts, which
// the truth rule alone would take as true.
constexpr std::array<std::string_view, 7> kFalseWords = {"false", "no", "off", "n", "0", "none", "null"};

// And those for "on", which a quoted text may say as well as a truth value.
constexpr std::array<std::string_view, 5> kTrueWords = {"true", "yes", "on", "y", "1"};

template <std::size_t N>
bool isOneOf(const std::string& text, const std::array<std::string_view, N>& words) {
  const std::string word = text::lower(text::strip(text));
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

bool isFalseWord(const std::string& text) { return isOneOf(text, kFalseWords); }

template <std::size_t N>
std::string listed(const std::array<std::string_view, N>& words) {
  std::string out;
  for (std::string_view w : words) out += (out.empty() ? "" : ", ") + std::string(w);
  return out;
}

std::mutex& warnedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::set<std::string, std::less<>>& warned() {
  static std::set<std::string, std::less<>> topics;
  return topics;
}

}  // namespace

bool firstWarningAbout(std::string_view topic) {
  std::lock_guard lock(warnedMutex());
  // emplace tells whether the topic was new, so the test and the insertion are one step under the
  // lock and two threads cannot both get true.
  return warned().emplace(topic).second;
}

void beginWarningsOfRun() {
  std::lock_guard lock(warnedMutex());
  warned().clear();
}

void SettingWarning::log() const {
  if (firstWarningAbout(topic)) logger().warning("{}", text);
}

Switch readSwitch(const Value& value, std::string_view branchPath, std::string_view key) {
  if (!value.isString() || value.asString().empty() || isOneOf(value.asString(), kTrueWords))
    return Switch(value.truthy());
  const std::string name = pathOf(branchPath, key);
  if (!isFalseWord(value.asString())) {
    // Taken as true, as any other text always was; but "nein" or "disabled" most likely meant off.
    return Switch(true, {.topic = "switch " + name,
                         .text = fmt::format("The setting {} is the text {}, which is neither a word for false ({}) "
                                             "nor one for true ({}); it is taken as true. Write it without quotes, "
                                             "as {}: false or {}: true",
                                             quoteText(name), value.quotedText(), listed(kFalseWords),
                                             listed(kTrueWords), key, key)});
  }
  return Switch(false, {.topic = "switch " + name,
                        .text = fmt::format("The setting {} is the text {}, which is taken as false; write it "
                                            "without quotes, as {}: false",
                                            quoteText(name), value.quotedText(), key)});
}

}  // namespace vdc::settings
