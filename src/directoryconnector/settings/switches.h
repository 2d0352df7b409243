// Truth-value settings ("switches") and the warnings about settings that
// are written in a way the program reads differently from what the
// operator most likely meant. Every reader of a switch goes through here,
// so that `write_changes_to_vesk: "false"` means false wherever it is read.
#pragma once

#include <string_view>

#include "common/value.h"

namespace vdc::settings {

/// The truth value of a switch. The truth rule (false, null, 0 and empty
/// texts, lists and maps are false), except that a text whose trimmed,
/// lower-cased form is false, no, off, n, 0, none or null is false too: a
/// WARNING then names the setting and asks for it without quotes.
/// `branchPath` is the branch as messages show it ("behaviour"; empty for
/// the top level), `key` the setting's key.
bool isOn(const Value& value, std::string_view branchPath, std::string_view key);

/// The switch `key` of the map `branch`, `fallback` when the key is absent
/// (a present null is read as null).
bool switchOf(const Value& branch, std::string_view branchPath, std::string_view key, const Value& fallback = false);

/// True the first time it is asked about `topic` in this process, false
/// afterwards: a warning about a setting is logged once per run, however
/// often the setting is read.
bool firstWarningAbout(std::string_view topic);
/// Forgets which warnings were given (for tests that run several times in
/// one process).
void forgetWarnings();

}  // namespace vdc::settings
