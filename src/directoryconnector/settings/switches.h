// Truth-value settings ("switches") and the warnings about settings that
// are written in a way the program reads differently from what the
// operator most likely meant. Every reader of a switch goes through here,
// so that `write_changes_to_vesk: "false"` means false wherever it is read.
#pragma once

#include <string>
#include <string_view>

#include "common/value.h"

namespace vdc::settings {

/// A warning about how a setting was written: logged at WARNING once per run
/// (by its topic), when the run first takes the setting. Empty: none.
struct SettingWarning {
  std::string topic;
  std::string text;

  void log() const;
};

/// A setting's value with the warning about how it was written, which the
/// first get() logs, so that the warning comes where the run reads the setting.
template <typename T>
class Noted {
 public:
  Noted() = default;
  Noted(T value, SettingWarning warning = {}) : value_(std::move(value)), warning_(std::move(warning)) {}

  const T& get() const {
    if (!warning_.text.empty()) warning_.log();
    return value_;
  }
  /// The value without its warning: for a message that shows the setting
  /// before the run takes it.
  const T& peek() const { return value_; }

 private:
  T value_{};
  SettingWarning warning_;
};

/// A switch as read (see isOn).
using Switch = Noted<bool>;

/// The switch of a value: the truth rule (false, null, 0 and empty texts,
/// lists and maps are false), except that a text whose trimmed, lower-cased
/// form is false, no, off, n, 0, none or null is false too, with a warning
/// that names the setting and asks for it without quotes. `branchPath` is the
/// branch as messages show it ("behaviour"; empty for the top level), `key`
/// the setting's key.
Switch readSwitch(const Value& value, std::string_view branchPath, std::string_view key);

/// True the first time it is asked about `topic` in this process, false
/// afterwards: a warning about a setting is logged once per run, however
/// often the setting is read.
bool firstWarningAbout(std::string_view topic);
/// Begins a run's record of the warnings given, so that each is logged once
/// per run: the run driver calls it as a run starts, and so do tests that
/// take settings several times in one process.
void beginWarningsOfRun();

}  // namespace vdc::settings
