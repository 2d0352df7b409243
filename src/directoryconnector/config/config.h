// The settings tree: the defaults of the command-line options, the YAML
// configuration file and the command line merged into one map, held by Config
// and read, not changed, once built (settings/settings.h reads it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/value.h"
#include "directoryconnector/config/parser.h"

namespace vdc {

/// How far a settings build got, so that a build that fails can still be
/// reported where the settings read so far say.
struct SettingsProgress {
  /// The command line over the options' defaults (the default log file left
  /// out: the file may name another), then the configuration file merged in
  /// as the build merges it; null until the command line is read.
  Value tree;
  /// Whether `tree` holds the configuration file.
  bool fileRead = false;
};

class Config {
 public:
  /// Builds the tree from a full argument list (program name first);
  /// `progress`, when given, follows the build.
  explicit Config(const std::vector<std::string>& args, const EnvLookup& env = processEnvironment(),
                  SettingsProgress* progress = nullptr);

  /// The top-level entry of that name. A name beginning with "_" is refused
  /// with an AttributeFailure; a name the tree does not hold is a KeyFailure.
  const Value& operator[](std::string_view name) const;
  /// The settings tree itself.
  const Value& items() const { return tree_; }
  std::vector<std::string> keys() const { return tree_.asMap().keys(); }

 private:
  const Value tree_;
};

/// Builds the settings tree from a full argument list (program name first):
/// option defaults, then the configuration file, then command-line values,
/// then password files and updateConfig. --help, --version and command-line
/// errors write their text and raise ExitRequest. Under a systemd service
/// ($CREDENTIALS_DIRECTORY set) the configuration and password files are read
/// from their credentials when there are any (see credentialOrPath).
Value buildSettings(const std::vector<std::string>& args, const EnvLookup& env = processEnvironment(),
                    SettingsProgress* progress = nullptr);

/// Converts the file's tabs (see convertTabs), then parses it; the document
/// must be one map.
Value readConfig(const std::string& path);

/// Rewrites the file with every tab replaced by spaces when it holds a tab.
/// The tab width is the greatest common divisor of the even indentation
/// widths of the lines that do not start with a tab, 4 when there are none.
/// The text is converted in memory first and written back only when it reads
/// as a map whose top-level keys are all settings keys and that holds
/// `directory` or `vesk`, and the path is no symbolic link; otherwise the
/// file stays as it is, byte for byte and inode for inode, and
/// configurationNote() says why. A text that does not read as a map raises
/// the failure of reading it (naming the file and the line).
void convertTabs(const std::string& path);

/// What the last read of a configuration file has to tell at INFO once the
/// logging is set up (tabs converted in memory only, and why); empty when
/// nothing.
std::string configurationNote();

/// The password file that the last settings build read into the `password`
/// of the branch ("directory", "vesk"); empty when it read none. The build
/// takes `passwordFile` out of the tree, so messages about the password ask here.
std::string passwordFileOf(std::string_view branch);

/// Logs one WARNING for each file of the built tree's passwords that every
/// user of the machine may read: a password file, or the configuration file
/// when a branch's password stands in it.
void warnAboutReadableSecrets(const Value& tree);

/// Logs one WARNING for each value of the configuration read last that YAML
/// read otherwise than it is written, naming the setting and how to quote it:
/// a number of another form where a text is taken (`root_dir_in_vesk: 0123`
/// is 83), or a control character made by an escape in double quotes
/// (`user: "EXAMPLE\vesk-reader"`).
void warnAboutReshapedValues();

/// Logs one WARNING for each key that a map of the configuration read last
/// holds twice, naming its path and both lines; the second value is the one
/// taken, as it always has been. A repeated safety setting (see
/// warnAboutUnknownKeys), or a repeated key whose first value holds one (a
/// second `behaviour:` block), ends the run instead with a ValueFailure
/// naming both lines: which of the two was meant is not for the run to guess.
void warnAboutDuplicateKeys();

/// Brings a merged tree into its current form (legacy keys); returns it.
Value updateConfig(Value conf);

/// Renames the keys of conf.mapping[objectType] that begin with `prefix` to
/// the key without it; the renamed keys go after the others.
void removePrefixFromMapping(Value& conf, const std::string& objectType, const std::string& prefix);

}  // namespace vdc
