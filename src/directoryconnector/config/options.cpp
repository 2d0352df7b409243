/*
 * Describes the connector's command line as data; the parsing itself is done by ArgumentParser.
 * makeParser builds one OptionDefinition after another through the small helpers, which take a
 * definition, change it and hand it on, and adds them to the parser. The order of the addOption
 * calls matters: it is the order of the usage line, of the help entries and of the keys in the
 * parsed map. Each option's dest is its key in that map.
 */
#include "directoryconnector/config/options.h"

#include "directoryconnector/config/help_formatter.h"

namespace vdc {


// Takes what follows the last slash: "/usr/bin/tool" gives "tool", a path without a slash is
// returned whole, and one that ends in a slash gives an empty name.
std::string programName(const std::string& programPath) {
  const auto slash = programPath.find_last_of('/');
  return slash == std::string::npos ? programPath : programPath.substr(slash + 1);
}

namespace {

// Fields not set here (type, action, arity, required, variable, choices) keep the defaults of
// OptionDefinition until withAction, typed or the caller changes them.
OptionDefinition option(std::vector<std::string> flags, std::string dest, Value defaultValue, std::string help) {
  OptionDefinition definition;
  definition.flags = std::move(flags);
  definition.dest = std::move(dest);
  definition.defaultValue = std::move(defaultValue);
  definition.help = std::move(help);
  return definition;
}

// Used for flags that take no value. Such options are filled from the command line or their
// default; the parser asks no environment variable for them.
OptionDefinition withAction(OptionDefinition definition, OptionDefinition::Action action) {
  definition.action = action;
  return definition;
}

/// An option that reads its value from `envVar` when it is absent from the command line.
OptionDefinition typed(OptionDefinition definition, OptionDefinition::Type type, std::string envVar, std::vector<Value> choices = {}) {
  // An empty envVar means that no variable is asked. Choices are compared with the converted
  // value, so they must be of the type that `type` yields.
  definition.type = type;
  definition.envVar = std::move(envVar);
  definition.choices = std::move(choices);
  return definition;
}

}  // namespace

ArgumentParser makeParser(const std::string& prog, std::shared_ptr<const HelpFormatter> formatter,
                          ParserStreams streams) {
  // The default formatter is made here and not in the header, which therefore need not know
  // VeskHelpFormatter.
  if (!formatter) formatter = std::make_shared<VeskHelpFormatter>();
  ArgumentParser parser(prog, VERSION, std::move(formatter), streams);
  using A = OptionDefinition::Action;
  using T = OptionDefinition::Type;
  std::vector<Value> levels;
  // Whole numbers 0 to 9, compared after conversion: "07" becomes 7 and passes, "10" is refused as
  // an invalid choice.
  for (int level = 0; level <= 9; ++level) levels.emplace_back(level);
  const std::string levelHelp = "Sets how much information will be logged.";

  // Help and version end the run when taken, so neither gets a key in the result; SUPPRESS keeps a
  // default out of their help text.
  parser.addOption(withAction(option({"-h", "--help"}, "help", SUPPRESS, "show this help message and exit"), A::Help));
  parser.addOption(
      withAction(option({"--version"}, "version", SUPPRESS, "show program's version number and exit"), A::Version));
  parser.addOption(typed(option({"--log-level"}, "log_level", 4, levelHelp), T::Integer, "VKDC_LOG_LEVEL", levels));
  parser.addOption(typed(option({"--log-level-stderr", "-l"}, "log_level_stderr", 4, levelHelp), T::Integer,
                         "VDC_LOG_LEVEL_STDERR", levels));
  parser.addOption(typed(option({"--log-level-file"}, "log_level_file", 5,
                                "Sets how much information will be logged to the log file."),
                         T::Integer, "VDC_LOG_LEVEL_FILE", levels));
  parser.addOption(typed(option({"--log-file"}, "log_file", "/var/log/vesk/directory-connector.log",
                                "Sets log file path."),
                         T::Text, "VDC_LOG_FILE"));
  // A Number, so that a fraction such as 0.5 is accepted; "5" on the command line becomes a
  // floating-point value like the default.
  parser.addOption(typed(option({"--max-log-size"}, "max_log_size", 5.0,
                                "Limit the size of logfiles to SIZE megabytes."
                                "Setting this to 0 will disable any limiting."),
                         T::Number, "VDC_MAX_LOG_SIZE"));
  parser.addOption(typed(option({"--keep-rotated-logs"}, "keep_rotated_logs", 1, "Number of rotated log files to keep."),
                         T::Integer, "VDC_KEEP_ROTATED_LOGS"));
  // The null default still puts the key into the result, so a reader finds null, not a missing
  // key, when no file was named. The options for the other output files below work the same way.
  parser.addOption(typed(option({"--report-file"}, "report_file", Value(),
                                "Write a JSON report of the run to this file."),
                         T::Text, "VDC_REPORT_FILE"));
  parser.addOption(typed(option({"--metrics-file"}, "metrics_file", Value(),
                                "Write the run's figures for Prometheus to this file."),
                         T::Text, "VDC_METRICS_FILE"));
  parser.addOption(typed(option({"--plan-file"}, "plan_file", Value(),
                                "Write the changes the run makes (or would make) to this file as JSON."),
                         T::Text, "VDC_PLAN_FILE"));
  parser.addOption(typed(option({"--state-file"}, "state_file", Value(),
                                "Keep what an incremental run needs for the next one in this file."),
                         T::Text, "VDC_STATE_FILE"));
  // Text, because both "20" and "100%" must get through. The empty variable name leaves the
  // command line as the one place to set it, which keeps the value to a single run; the next
  // option does the same.
  parser.addOption(typed(option({"--max-absent-clients"}, "max_absent_clients", Value(),
                                "For this run only: the limit on the absent clients the clean-up may change "
                                "(a number, or a share such as 100%), in place of behaviour.max_absent_clients."),
                         T::Text, ""));
  parser.addOption(typed(option({"--max-entry-drop"}, "max_entry_drop", Value(),
                                "For this run only: the share by which the directory's computers may have fallen "
                                "since the last successful run (such as 100%), in place of "
                                "behaviour.max_entry_drop."),
                         T::Text, ""));
  // This option, the two checks after it and --delete-clients must stay next to each other and in
  // the order of run_options, or the usage line no longer shows them as one group. Their mutual
  // exclusion would still hold.
  parser.addOption(withAction(option({"--check-directory"}, "check_directory", false,
                                     "Check if a connection to the directory can be established and if items "
                                     "will be received."),
                              A::StoreTrue));
  parser.addOption(withAction(option({"--check-vesk"}, "check_vesk", false,
                                     "Check if a connection to the vesk server can be established."),
                              A::StoreTrue));
  parser.addOption(withAction(option({"--check-sync"}, "check_sync", false,
                                     "Check whether the vesk server is in sync with the directory, sending no "
                                     "change: status 0 in sync, 3 changes pending, 1 failed."),
                              A::StoreTrue));
  // Takes the words up to the next option: "--delete-clients a b --dry-run" gives the list a, b.
  // Given twice, the later list replaces the earlier one.
  OptionDefinition deleteClients = option({"--delete-clients"}, "delete_clients", Value(), "Delete list of clients from directory.");
  deleteClients.arity = OptionDefinition::Arity::OneOrMore;
  parser.addOption(deleteClients);
  parser.addOption(withAction(option({"--dry-run"}, "dry_run", false, "Print what would be done."), A::StoreTrue));
  OptionDefinition config = option({"--config"}, "config", Value(), "Path to the config.");
  // Has no environment variable, and the parser counts just the command line for required options.
  // --help and --version exit before that check, so they work without a configuration.
  config.required = true;
  parser.addOption(config);
  // Two of these together are refused, whichever comes first. --dry-run is no member and can be
  // combined with any of them.
  parser.addExclusiveGroup({"run_options", {"check_directory", "check_vesk", "check_sync", "delete_clients"}});
  return parser;
}

}  // namespace vdc
