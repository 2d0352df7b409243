// The connector's command line: values, environment variables, errors.
#include <gtest/gtest.h>

#include "common/version.h"

#include <map>
#include <sstream>

#include "common/failures.h"
#include "directoryconnector/config/help_formatter.h"
#include "directoryconnector/config/options.h"

namespace vdc {
namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by copy, so the function stays valid after the argument, often a temporary,
// is gone. A name that is not in the map gives nullopt, which keeps an unset variable apart from
// one set to an empty text.
EnvLookup lookup(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };
}

// When the parser asks for an exit, values stays None, so tests check status before they look up a
// destination.
struct Outcome {
  int status = -1;  // -1: parsed without an exit request
  Value values;
  std::string out;
  std::string err;
};

// Runs one parse with captured output and turns an exit request into a status. The parser gets
// pointers to the two streams, which are therefore declared before it and outlive it. Their texts
// are collected after the try block, so they are there whether the parse returned or ended early;
// other exceptions pass through and fail the test.
Outcome parse(const std::vector<std::string>& args, const Env& env = {}) {
  std::ostringstream out, err;
  ArgumentParser parser =
      makeParser("prog", std::make_shared<VeskHelpFormatter>(HelpColours::forTerminal(false)), {&out, &err});
  Outcome outcome;
  try {
    outcome.values = parser.parse(args, lookup(env));
  } catch (const ExitRequest& request) {
    outcome.status = request.status();
  }
  outcome.out = out.str();
  outcome.err = err.str();
  return outcome;
}

TEST(ParserTest, DefaultsForEveryDestinationButHelpAndVersion) {
  const Outcome o = parse({"--config", "c.yml"});
  ASSERT_EQ(o.status, -1) << o.err;
  // Comparing quoted texts is stricter than comparing the maps: it also fixes the order of the
  // keys, and it tells 5.0 from 5, which are equal as Values. Options without a default appear
  // with None rather than being left out.
  const Value expected = Value::map({{"log_level", 4},
                                     {"log_level_stderr", 4},
                                     {"log_level_file", 5},
                                     {"log_file", "/var/log/vesk/directory-connector.log"},
                                     {"max_log_size", 5.0},
                                     {"keep_rotated_logs", 1},
                                     {"report_file", Value()},
                                     {"metrics_file", Value()},
                                     {"plan_file", Value()},
                                     {"state_file", Value()},
                                     {"max_absent_clients", Value()},
                                     {"max_entry_drop", Value()},
                                     {"check_directory", false},
                                     {"check_vesk", false},
                                     {"check_sync", false},
                                     {"delete_clients", Value()},
                                     {"dry_run", false},
                                     {"config", "c.yml"}});
  EXPECT_EQ(o.values.quotedText(), expected.quotedText());
  EXPECT_TRUE(o.values["max_log_size"].isFloat());
}

// Only the destination named by dest is compared, so a row may set other options as well, as the
// one with --check-vesk and --dry-run does.
struct ValueCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  const char* dest;
  Value expected;
};

class ParserValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParserValueTest, GivesTheValue) {
  const ValueCase& c = GetParam();
  std::vector<std::string> args = c.args;
  // --config is required, so it is added here and the rows need not carry it. It goes last, where
  // it also ends the word list of a preceding --delete-clients.
  args.insert(args.end(), {"--config", "c.yml"});
  const Outcome o = parse(args, c.env);
  ASSERT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(o.values[c.dest].quotedText(), c.expected.quotedText());
  // The kind matters to the readers of the value: "2" for --max-log-size must arrive as the float
  // 2.0, not as an int.
  EXPECT_EQ(o.values[c.dest].type(), c.expected.type());
}

// The rows show the order of precedence: the command line, then the environment, then the default.
// --log-level-f is accepted because it begins just one option name. --log-level reads
// VKDC_LOG_LEVEL, while the other variables tried here begin with VDC_, so the prefix cannot be
// assumed. The last argument names the tests after the rows, and GoogleTest requires such names to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserValueTest,
    ::testing::Values(
        ValueCase{"level_zero_accepted", {"--log-level", "0"}, {}, "log_level", 0},
        ValueCase{"short_option", {"-l", "6"}, {}, "log_level_stderr", 6},
        ValueCase{"short_option_attached", {"-l6"}, {}, "log_level_stderr", 6},
        ValueCase{"long_option_with_equals", {"--log-level-file=3"}, {}, "log_level_file", 3},
        ValueCase{"unique_abbreviation", {"--log-level-f", "2"}, {}, "log_level_file", 2},
        ValueCase{"env_alone", {}, {{"VDC_LOG_LEVEL_STDERR", "7"}}, "log_level_stderr", 7},
        ValueCase{"command_line_beats_env", {"-l", "6"}, {{"VDC_LOG_LEVEL_STDERR", "7"}}, "log_level_stderr", 6},
        ValueCase{"env_of_log_level", {}, {{"VKDC_LOG_LEVEL", "8"}}, "log_level", 8},
        ValueCase{"env_log_file", {}, {{"VDC_LOG_FILE", "/tmp/x.log"}}, "log_file", "/tmp/x.log"},
        ValueCase{"env_max_log_size", {}, {{"VDC_MAX_LOG_SIZE", "0.5"}}, "max_log_size", 0.5},
        ValueCase{"env_keep_rotated_logs", {}, {{"VDC_KEEP_ROTATED_LOGS", "3"}}, "keep_rotated_logs", 3},
        ValueCase{"report_file", {"--report-file", "/tmp/r.json"}, {}, "report_file", "/tmp/r.json"},
        ValueCase{"env_report_file", {}, {{"VDC_REPORT_FILE", "/tmp/r.json"}}, "report_file", "/tmp/r.json"},
        ValueCase{"report_file_absent", {}, {}, "report_file", Value()},
        ValueCase{"metrics_file", {"--metrics-file", "/tmp/m.prom"}, {}, "metrics_file", "/tmp/m.prom"},
        ValueCase{"env_metrics_file", {}, {{"VDC_METRICS_FILE", "/tmp/m.prom"}}, "metrics_file", "/tmp/m.prom"},
        ValueCase{"command_line_metrics_file_beats_env", {"--metrics-file", "/a"}, {{"VDC_METRICS_FILE", "/b"}},
                  "metrics_file", "/a"},
        ValueCase{"fraction", {"--max-log-size", "2.5"}, {}, "max_log_size", 2.5},
        ValueCase{"whole_number_as_float", {"--max-log-size", "2"}, {}, "max_log_size", 2.0},
        ValueCase{"negative_number_is_a_value", {"--keep-rotated-logs", "-1"}, {}, "keep_rotated_logs", -1},
        ValueCase{"last_one_wins", {"--log-level", "1", "--log-level", "2"}, {}, "log_level", 2},
        ValueCase{"flag", {"--dry-run"}, {}, "dry_run", true},
        ValueCase{"delete_clients_stops_at_next_option",
                  {"--delete-clients", "a/b", "c", "--dry-run"}, {}, "delete_clients", Value::list({"a/b", "c"})},
        ValueCase{"dry_run_after_delete_clients", {"--delete-clients", "a", "--dry-run"}, {}, "dry_run", true},
        ValueCase{"dry_run_with_check_vesk", {"--check-vesk", "--dry-run"}, {}, "check_vesk", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The message is given without the program name in front and the line break behind; the test adds
// both.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  Env env;
  const char* message;
};

class ParserErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ParserErrorTest, PrintsUsageAndMessageAndEndsWithStatus2) {
  const ErrorCase& c = GetParam();
  // Unlike in the value tests, the arguments go in unchanged. A row must bring --config itself
  // unless its error is found before required options are checked, or is that very check.
  const Outcome o = parse(c.args, c.env);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("Usage: prog [-h] [--version]", 0), 0u) << o.err;
  // With a line break on both sides, the message has to stand as a complete line of its own, so
  // extra words at its end would fail the test.
  EXPECT_NE(o.err.find(std::string("\nprog: error: ") + c.message + "\n"), std::string::npos) << o.err;
}

// The wording carries rules of its own. A converted number outside the choices is shown bare (10),
// a word that could not be converted is quoted ('x'). A conflict names the later option first and
// the one already seen second. An ambiguous abbreviation lists its matches in the order of
// definition. An option with a short form is named by both, and a bad variable gives the same
// message as a bad argument, followed by the variable's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserErrorTest,
    ::testing::Values(
        ErrorCase{"missing_config", {}, {}, "the following arguments are required: --config"},
        ErrorCase{"level_out_of_range", {"--log-level", "10", "--config", "c"}, {},
                  "argument --log-level: invalid choice: 10 (choose from 0, 1, 2, 3, 4, 5, 6, 7, 8, 9)"},
        ErrorCase{"level_not_a_number", {"--log-level", "x", "--config", "c"}, {},
                  "argument --log-level: invalid int value: 'x'"},
        ErrorCase{"float_not_a_number", {"--max-log-size", "big", "--config", "c"}, {},
                  "argument --max-log-size: invalid float value: 'big'"},
        ErrorCase{"missing_value", {"--config"}, {}, "argument --config: expected one argument"},
        ErrorCase{"option_where_value_expected", {"--log-file", "--dry-run", "--config", "c"}, {},
                  "argument --log-file: expected one argument"},
        ErrorCase{"delete_clients_without_words", {"--delete-clients", "--config", "c"}, {},
                  "argument --delete-clients: expected at least one argument"},
        ErrorCase{"two_run_options", {"--check-directory", "--check-vesk", "--config", "c"}, {},
                  "argument --check-vesk: not allowed with argument --check-directory"},
        ErrorCase{"delete_clients_with_check", {"--delete-clients", "a", "--check-directory", "--config", "c"}, {},
                  "argument --check-directory: not allowed with argument --delete-clients"},
        ErrorCase{"unknown_option", {"--config", "c", "--frobnicate"}, {}, "unrecognized arguments: --frobnicate"},
        ErrorCase{"stray_word", {"--config", "c", "extra"}, {}, "unrecognized arguments: extra"},
        ErrorCase{"ambiguous_abbreviation", {"--che", "--config", "c"}, {},
                  "ambiguous option: --che could match --check-directory, --check-vesk, --check-sync"},
        ErrorCase{"value_for_a_flag", {"--dry-run=yes", "--config", "c"}, {},
                  "argument --dry-run: ignored explicit argument 'yes'"},
        // A bundle of short flags is read whole before any of it acts, --help included.
        ErrorCase{"bundle_with_an_unknown_letter", {"-hx", "--config", "c"}, {},
                  "argument -h/--help: ignored explicit argument 'x'"},
        ErrorCase{"bundle_ending_without_its_value", {"-hl"}, {}, "argument --log-level-stderr/-l: expected one argument"},
        ErrorCase{"short_option_name_in_message", {"-l", "12", "--config", "c"}, {},
                  "argument --log-level-stderr/-l: invalid choice: 12 (choose from 0, 1, 2, 3, 4, 5, 6, 7, 8, 9)"},
        ErrorCase{"invalid_env_value", {"--config", "c"}, {{"VDC_LOG_LEVEL_STDERR", "loud"}},
                  "argument --log-level-stderr/-l: invalid int value: 'loud' (from the environment variable "
                  "VDC_LOG_LEVEL_STDERR)"},
        ErrorCase{"env_value_outside_choices", {"--config", "c"}, {{"VKDC_LOG_LEVEL", "11"}},
                  "argument --log-level: invalid choice: 11 (choose from 0, 1, 2, 3, 4, 5, 6, 7, 8, 9) (from the "
                  "environment variable VKDC_LOG_LEVEL)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --version acts as soon as it is read, so neither the level 99 behind it nor the missing --config
// is reported.
TEST(ParserTest, VersionNeedsNoConfigAndWinsOverLaterErrors) {
  const Outcome o = parse({"--version", "--log-level", "99"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string(VERSION) + "\n");
  EXPECT_EQ(o.err, "");
}

TEST(ParserTest, HelpEndsTheParseWhereItStands) {
  Outcome o = parse({"-h"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("Usage: prog ", 0), 0u);
  EXPECT_EQ(o.err, "");

  // An error before --help wins; --help before an error wins.
  o = parse({"--log-level", "x", "--help"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  // The bad level is the same as before, but help has already ended the parse when its turn would
  // come.
  o = parse({"--help", "--log-level", "x"});
  EXPECT_EQ(o.status, 0);
  // The bundle reads as -h followed by -l with the attached value 5. It is complete, so help acts;
  // the row with "-hl" among the errors fails because -l has no value there.
  o = parse({"-hl5"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("Usage: prog ", 0), 0u);
}

// The same variable alone ends with status 2 in the row invalid_env_value, so the success here
// shows that its text was not even converted.
TEST(ParserTest, EnvironmentIsNotReadForOptionsOnTheCommandLine) {
  // The invalid variable does not matter when the option is given.
  const Outcome o = parse({"-l", "3", "--config", "c"}, {{"VDC_LOG_LEVEL_STDERR", "loud"}});
  ASSERT_EQ(o.status, -1) << o.err;
  EXPECT_EQ(o.values["log_level_stderr"].asInt(), 3);
}

TEST(ParserTest, ListsEveryOptionWithItsDefaultInDefinitionOrder) {
  const ArgumentParser parser = makeParser("prog");
  std::vector<std::string> dests;
  for (const auto& option : parser.options()) dests.push_back(option.dest);
  // This order is also that of the parsed values and of the help output, so a new option must be
  // placed here as well as in the expected defaults and layout.
  EXPECT_EQ(dests, (std::vector<std::string>{"help", "version", "log_level", "log_level_stderr", "log_level_file",
                                             "log_file", "max_log_size", "keep_rotated_logs", "report_file",
                                             "metrics_file", "plan_file", "state_file", "max_absent_clients",
                                             "max_entry_drop", "check_directory", "check_vesk", "check_sync",
                                             "delete_clients", "dry_run", "config"}));
  // Help and version stand in the list of options but have SUPPRESS as their default, and the
  // parsed values checked above hold no entry for either.
  EXPECT_EQ(parser.findByDest("help")->defaultValue.asString(), SUPPRESS);
  EXPECT_EQ(parser.findByDest("version")->defaultValue.asString(), SUPPRESS);
}

// The name is what follows the last slash, or the whole text if there is none.
TEST(ProgramNameTest, IsTheBaseName) {
  EXPECT_EQ(programName("/usr/bin/run-vesk-directory-connector"), "run-vesk-directory-connector");
  EXPECT_EQ(programName("./x"), "x");
  EXPECT_EQ(programName("plain"), "plain");
}

}  // namespace
}  // namespace vdc
