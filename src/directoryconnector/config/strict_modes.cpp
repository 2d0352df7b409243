/*
 * Stops a run with root's effective uid when files it reads, or folders it writes to, can be
 * changed by somebody else. The configuration file has its own check, which needs no settings; the
 * password files and output folders are checked from the settings tree, and there strict_modes can
 * switch the checks off. Both paths ask files::untrustedEntry for an offending entry and turn the
 * first one found into an OSFailure that names the owner, the mode and the repair commands.
 */
#include "directoryconnector/config/strict_modes.h"

#include <pwd.h>
#include <unistd.h>

#include <optional>

#include "common/failures.h"
#include "common/files.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "directoryconnector/config/files.h"
#include "directoryconnector/settings/switches.h"

namespace vdc {

namespace {

constexpr std::string_view kStrictModes = "strict_modes";

// An unknown uid, or a passwd record too large for the buffer, is no error here: the text falls
// back to the bare number, such as "uid 1234".
std::string ownerName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // The name points into the local buffer, so it has to be formatted before the function returns.
  if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
    return fmt::format("{} (uid {})", quoteText(found->pw_name), uid);
  return fmt::format("uid {}", uid);
}

[[noreturn]] void refuse(const std::string& what, const std::string& path, const files::UntrustedEntry& entry,
                         files::Writers rule) {
  // The suggested chmod follows the rule: RootOnly takes write permission from group and others,
  // the other rule from others only.
  const char* writers = rule == files::Writers::RootOnly ? "go-w" : "o-w";
  // The offending entry can differ from the file being checked, for example a folder above it; the
  // message then names that entry.
  const std::string about = entry.path == path ? "it" : quoteText(entry.path);
  throw OSFailure(fmt::format(
      "The {} {} may be changed by a user other than root: {} is owned by {} with mode {:04o}. A run as root "
      "uses only files and folders that root alone may change; fix it with: chown root: {}; chmod {} {}",
      what, quoteText(path), about, ownerName(entry.owner), entry.mode, quoteText(entry.path), writers,
      quoteText(entry.path)));
}

void requireTrusted(const std::string& what, const std::string& path, files::Writers rule) {
  if (const auto entry = files::untrustedEntry(path, rule)) refuse(what, path, *entry, rule);
}

/// The folder of a file the run writes to: the file itself is opened without
/// following a link, or replaced by a rename, so its folders are what counts.
void requireTrustedFolder(const std::string& what, const Value& file) {
  // An output that is unset or empty has no folder to check.
  if (!file.isString() || file.asString().empty()) return;
  const std::string& path = file.asString();
  if (const auto entry = files::untrustedEntry(files::folderOf(path), files::Writers::RootAndGroup))
    refuse(what, path, *entry, files::Writers::RootAndGroup);
}

// A missing setting counts as on, so only an explicit false value disables the checks.
bool strictModesOn(const Value& tree) {
  const Value* setting = tree.isMap() ? tree.asMap().find(kStrictModes) : nullptr;
  return !setting || settings::readSwitch(*setting, "", kStrictModes).peek();
}

}  // namespace

bool runsAsRoot() { return ::geteuid() == 0; }

// Takes no settings tree, so strict_modes cannot disable this check.
void requireTrustedConfigFile(const std::string& path) {
  if (runsAsRoot()) requireTrusted("configuration file", path, files::Writers::RootOnly);
}

void requireTrustedFiles(const Value& tree, const std::optional<std::string>& credentials) {
  if (!runsAsRoot() || !strictModesOn(tree)) return;
  for (const char* branch : {"directory", "vesk"}) {
    const Value file = tree.get(branch).isMap() ? tree.get(branch).get("passwordFile") : Value();
    // The configured value is resolved with the credentials argument first, so that the check
    // applies to the resulting path.
    if (file.isString() && !file.asString().empty())
      requireTrusted("password file", credentialOrPath(file.asString(), credentials), files::Writers::RootOnly);
  }
  requireTrustedFolder("log file", tree.get("log_file"));
  requireTrustedFolder("run report", tree.get("report_file"));
  requireTrustedFolder("metrics file", tree.get("metrics_file"));
  requireTrustedFolder("plan file", tree.get("plan_file"));
  // The state decides what an incremental run reads: only such a run reads it.
  if (tree.get("directory").get("incremental").truthy()) requireTrustedFolder("state file", tree.get("state_file"));
}

// Silent when the setting is absent; the warning does not depend on the current user.
void warnIfStrictModesOff(const Value& tree) {
  const Value* setting = tree.isMap() ? tree.asMap().find(kStrictModes) : nullptr;
  if (!setting || settings::readSwitch(*setting, "", kStrictModes).get()) return;
  logger().warning(
      "strict_modes is false: a run as root does not check who may change the password files and the folders "
      "of the log, report, metrics and plan files. Use it for test set-ups only.");
}

}  // namespace vdc
