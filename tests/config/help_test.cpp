// The help output: layout, defaults, and colours only on a terminal.
#include <gtest/gtest.h>

#include <sstream>

#include "common/failures.h"
#include "directoryconnector/config/help_formatter.h"
#include "directoryconnector/config/options.h"

namespace vdc {
namespace {

// CW opens the program name and option strings, CC opens placeholders and choices, and CN closes a
// coloured piece. Expected texts below are joined from these.
const std::string CN = "\x1b[0;0;0m", CC = "\x1b[1;36;49m", CW = "\x1b[1;39;49m";

// The flag picks the colour set and nothing else, so the two results for one program name may
// differ in colour sequences alone.
std::string helpText(bool terminal, const std::string& prog = "run-vesk-directory-connector") {
  return makeParser(prog, std::make_shared<VeskHelpFormatter>(HelpColours::forTerminal(terminal))).formatHelp();
}

std::string withoutColours(std::string text) {
  for (const auto* code : {"\x1b[0;0;0m", "\x1b[1;36;49m", "\x1b[1;39;49m"}) {
    // Searching from the start again after an erase is enough: a removal shortens the text, so the
    // loop ends when the last copy of this sequence is gone.
    for (auto at = text.find(code); at != std::string::npos; at = text.find(code))
      text.erase(at, std::string(code).size());
  }
  return text;
}

TEST(HelpTest, RedirectedHelpHasTheClassicLayout) {
  // Help texts start after 30 characters. An option that comes too close to that column gets a
  // line of its own: "--max-log-size MAX_LOG_SIZE" with 27 characters does, "--report-file
  // REPORT_FILE" with 25 does not. Usage lines continue under the first option, 36 blanks in,
  // which is "Usage: ", the 28 characters of the program name and a blank. The group of mutually
  // exclusive options is kept on one line although it runs longer than the others, and --config
  // has no brackets because it is required.
  const std::string expected =
      "Usage: run-vesk-directory-connector [-h] [--version] [--log-level {0,1,2,3,4,5,6,7,8,9}]\n"
      "                                    [--log-level-stderr {0,1,2,3,4,5,6,7,8,9}]\n"
      "                                    [--log-level-file {0,1,2,3,4,5,6,7,8,9}] [--log-file LOG_FILE]\n"
      "                                    [--max-log-size MAX_LOG_SIZE]\n"
      "                                    [--keep-rotated-logs KEEP_ROTATED_LOGS]\n"
      "                                    [--report-file REPORT_FILE] [--metrics-file METRICS_FILE]\n"
      "                                    [--plan-file PLAN_FILE] [--state-file STATE_FILE]\n"
      "                                    [--max-absent-clients MAX_ABSENT_CLIENTS]\n"
      "                                    [--max-entry-drop MAX_ENTRY_DROP]\n"
      "                                    [--check-directory | --check-vesk | --check-sync | --delete-clients "
      "DELETE_CLIENTS [DELETE_CLIENTS ...]]\n"
      "                                    [--dry-run] --config CONFIG\n"
      "\n"
      "options:\n"
      "  -h, --help                  show this help message and exit\n"
      "  --version                   show program's version number and exit\n"
      "  --log-level {0,1,2,3,4,5,6,7,8,9}\n"
      "                              Sets how much information will be logged. (default: 4)\n"
      "  --log-level-stderr {0,1,2,3,4,5,6,7,8,9}, -l {0,1,2,3,4,5,6,7,8,9}\n"
      "                              Sets how much information will be logged. (default: 4)\n"
      "  --log-level-file {0,1,2,3,4,5,6,7,8,9}\n"
      "                              Sets how much information will be logged to the log file. (default: 5)\n"
      "  --log-file LOG_FILE         Sets log file path. (default: /var/log/vesk/directory-connector.log)\n"
      "  --max-log-size MAX_LOG_SIZE\n"
      "                              Limit the size of logfiles to SIZE megabytes.Setting this to 0 will\n"
      "                              disable any limiting. (default: 5.0)\n"
      "  --keep-rotated-logs KEEP_ROTATED_LOGS\n"
      "                              Number of rotated log files to keep. (default: 1)\n"
      "  --report-file REPORT_FILE   Write a JSON report of the run to this file. (default: None)\n"
      "  --metrics-file METRICS_FILE\n"
      "                              Write the run's figures for Prometheus to this file. (default: None)\n"
      "  --plan-file PLAN_FILE       Write the changes the run makes (or would make) to this file as JSON.\n"
      "                              (default: None)\n"
      "  --state-file STATE_FILE     Keep what an incremental run needs for the next one in this file.\n"
      "                              (default: None)\n"
      "  --max-absent-clients MAX_ABSENT_CLIENTS\n"
      "                              For this run only: the limit on the absent clients the clean-up may\n"
      "                              change (a number, or a share such as 100%), in place of\n"
      "                              behaviour.max_absent_clients. (default: None)\n"
      "  --max-entry-drop MAX_ENTRY_DROP\n"
      "                              For this run only: the share by which the directory's computers may\n"
      "                              have fallen since the last successful run (such as 100%), in place of\n"
      "                              behaviour.max_entry_drop. (default: None)\n"
      "  --check-directory           Check if a connection to the directory can be established and if items\n"
      "                              will be received. (default: False)\n"
      "  --check-vesk                Check if a connection to the vesk server can be established. (default:\n"
      "                              False)\n"
      "  --check-sync                Check whether the vesk server is in sync with the directory, sending\n"
      "                              no change: status 0 in sync, 3 changes pending, 1 failed. (default:\n"
      "                              False)\n"
      "  --delete-clients DELETE_CLIENTS [DELETE_CLIENTS ...]\n"
      "                              Delete list of clients from directory. (default: None)\n"
      "  --dry-run                   Print what would be done. (default: False)\n"
      "  --config CONFIG             Path to the config. (default: None)\n";
  EXPECT_EQ(helpText(false), expected);
}

TEST(HelpTest, TerminalHelpColoursPiecesAndKeepsTheLayout) {
  const std::string help = helpText(true);
  // Searching backwards from position 0 can match at the very start alone, so this is a test for a
  // prefix.
  EXPECT_EQ(help.rfind("Usage: " + CW + "run-vesk-directory-connector" + CN + " ", 0), 0u);
  // The option string is coloured together with the bracket that follows it.
  EXPECT_NE(help.find("[" + CW + "-h]" + CN + " "), std::string::npos);
  EXPECT_NE(help.find(CW + "--log-level" + CN + " " + CC + "{0,1,2,3,4,5,6,7,8,9}" + CN), std::string::npos);
  // Upper-case placeholders are coloured twice (placeholder step, then the word step).
  EXPECT_NE(help.find(CW + "--config" + CN + " " + CC + CC + "CONFIG" + CN + CN), std::string::npos);
  // The comma between two option strings is coloured with the first one, like the bracket in the
  // usage.
  EXPECT_NE(help.find("  " + CW + "-h," + CN + " " + CW + "--help" + CN + "  "), std::string::npos);
  // Help texts are left alone, "SIZE" included.
  EXPECT_NE(help.find("logfiles to SIZE megabytes"), std::string::npos);
  // Equality here shows that wrapping and column alignment ignore the colour sequences; if their
  // bytes counted, lines would break earlier on a terminal.
  EXPECT_EQ(withoutColours(help), helpText(false));
}

// Four options show when " (default: ...)" is added. A plain option gets it. One whose help
// already places %(default)s has the value put in there instead, a positional (no flags) gets
// none, and the passphrase option must show neither the suffix nor its value anywhere. The line
// break at the end of the expected texts proves that nothing follows the sentence.
TEST(HelpTest, DefaultSuffixRules) {
  ArgumentParser parser("p", "1", std::make_shared<VeskHelpFormatter>(HelpColours::forTerminal(false)));
  auto add = [&](std::vector<std::string> flags, std::string dest, Value def, std::string help) {
    OptionDefinition o;
    o.flags = std::move(flags);
    o.dest = std::move(dest);
    o.defaultValue = std::move(def);
    o.help = std::move(help);
    parser.addOption(o);
  };
  add({"--key-passphrase"}, "key_passphrase", "secret", "Passphrase of the key.");
  add({"--own"}, "own", 7, "Own default %(default)s here.");
  add({}, "positional", "p", "A positional.");
  add({"--text"}, "text", "abc", "A text.");
  const std::string help = parser.formatHelp();
  EXPECT_NE(help.find("Passphrase of the key.\n"), std::string::npos) << help;
  EXPECT_EQ(help.find("secret"), std::string::npos);
  EXPECT_NE(help.find("Own default 7 here.\n"), std::string::npos) << help;
  EXPECT_NE(help.find("A positional.\n"), std::string::npos) << help;
  EXPECT_NE(help.find("A text. (default: abc)\n"), std::string::npos) << help;
}

TEST(HelpTest, ErrorUsageStartsWithUsageAndIsColouredOnlyForATerminalStdout) {
  for (bool terminal : {false, true}) {
    std::ostringstream out, err;
    ArgumentParser parser =
        makeParser("prog", std::make_shared<VeskHelpFormatter>(HelpColours::forTerminal(terminal)), {&out, &err});
    // Both an unknown option and the missing --config are wrong here; the missing required option
    // is the one reported. The parser ends by throwing ExitRequest instead of leaving the process,
    // which lets the test read the streams.
    EXPECT_THROW(parser.parse({"--bogus"}, {}), ExitRequest);
    EXPECT_EQ(err.str().rfind("Usage: ", 0), 0u);
    EXPECT_EQ(err.str().find('\x1b') != std::string::npos, terminal);
    // The message is found as one unbroken piece in both rounds, so colours stay within the usage
    // above it.
    EXPECT_NE(err.str().find("prog: error: the following arguments are required: --config\n"), std::string::npos);
  }
}

TEST(HelpTest, ProcessColoursFollowStandardOutput) {
  // Under the test runner standard output is a pipe or a file unless run by hand.
  const bool terminal = isatty(1) == 1;
  EXPECT_EQ(HelpColours::process().CW.empty(), !terminal);
  EXPECT_EQ(HelpColours::process().CY.has_value(), terminal);
}

// The lines are expected without the blank at which they were broken, but with a hyphen that ends
// one.
struct WrapCase {
  std::string text;
  std::size_t width;
  std::vector<std::string> lines;
};

TEST(WrapTextTest, BreaksAtBlanksAndAfterHyphensBetweenLetters) {
  // The same path breaks differently by width: up to "directory-" the line has 54 characters,
  // which fits 55 and breaks after the hyphen. At 50 it does not fit, and the whole 38-character
  // path moves to the next line. A line may fill the width exactly, as "one two" does at 7, a word
  // longer than the width is cut into pieces, and an empty text gives no line at all.
  const std::vector<WrapCase> cases{
      {"one two three", 7, {"one two", "three"}},
      {"Sets log file path. (default: /var/log/vesk/directory-connector.log)", 55,
       {"Sets log file path. (default: /var/log/vesk/directory-", "connector.log)"}},
      {"Sets log file path. (default: /var/log/vesk/directory-connector.log)", 50,
       {"Sets log file path. (default:", "/var/log/vesk/directory-connector.log)"}},
      {"a b-c", 3, {"a", "b-c"}},
      {"see directory-connector", 14, {"see directory-", "connector"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},
      {"", 10, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapText(c.text, c.width), c.lines) << c.text;
}

TEST(VisibleLengthTest, SkipsColourSequencesAndCountsCharacters) {
  EXPECT_EQ(visibleLength(CW + "-h" + CN), 2u);
  // The last two characters take two bytes each in UTF-8, so six bytes count as four characters.
  EXPECT_EQ(visibleLength("gr\xc3\xbc\xc3\x9f"), 4u);
}

}  // namespace
}  // namespace vdc
