// Truth-value settings written as texts, and setting values that are not
// understood: what they count as, and the one warning each.
#include <gtest/gtest.h>

#include "directoryconnector/settings/settings.h"
#include "directoryconnector/settings/switches.h"
#include "log_capture.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

// The truth value of a switch, its warning logged now.
bool isOn(const Value& value, std::string_view branchPath, std::string_view key) {
  // readSwitch alone does not warn; it is get() that logs the warning and gives the truth value,
  // so tests that capture the log see the line at this call.
  return settings::readSwitch(value, branchPath, key).get();
}

// The switch `key` of the map `branch`, `fallback` when the key is absent.
bool switchOf(const Value& branch, std::string_view branchPath, std::string_view key, const Value& fallback = false) {
  // The fallback goes through the same reading as a value that was set.
  return isOn(branch.get(key, fallback), branchPath, key);
}

TEST(Switches, TextsThatSayOffAreFalseAndWarnedAboutOtherValuesKeepTheTruthRule) {
  enum class Warned { No, TakenAsFalse, Neither };
  struct Case {
    Value value;
    bool on;
    Warned warned;
  };
  using enum Warned;
  // Case and surrounding white space do not matter, so " False\n" counts as false. The empty text
  // is false without a warning, but a text of blanks alone is true and warned about, like any
  // other unknown word.
  const Case cases[] = {
      {true, true, No},          {false, false, No},           {Value(), false, No},
      {0, false, No},            {1, true, No},                {Value::newList(), false, No},
      {"false", false, TakenAsFalse}, {" False\n", false, TakenAsFalse}, {"NO", false, TakenAsFalse},
      {"off", false, TakenAsFalse},   {"n", false, TakenAsFalse},         {"0", false, TakenAsFalse},
      {"None", false, TakenAsFalse},  {"null", false, TakenAsFalse},      {"", false, No},
      {"true", true, No},        {"yes", true, No},            {" On", true, No},
      {"Y", true, No},           {"1", true, No},
      // Texts that say neither: taken as true, as always, but warned about.
      {"nein", true, Neither},   {"disabled", true, Neither},  {"nope", true, Neither},
      {"  ", true, Neither},     {"f", true, Neither},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.quotedText());
    // All rows use the same setting, and a setting is warned about once per run. Without a new run
    // for each row, only the first text would produce its warning.
    settings::beginWarningsOfRun();
    test::LogCapture log;
    EXPECT_EQ(isOn(c.value, "behaviour", "write_changes_to_vesk"), c.on);
    // This stays empty for rows marked No, so the comparison below also proves that they log no
    // warning.
    Lines expected;
    if (c.warned == TakenAsFalse)
      expected = {"WARNING The setting 'behaviour -> write_changes_to_vesk' is the text " + c.value.quotedText() +
                  ", which is taken as false; write it without quotes, as write_changes_to_vesk: false"};
    if (c.warned == Neither)
      expected = {"WARNING The setting 'behaviour -> write_changes_to_vesk' is the text " + c.value.quotedText() +
                  ", which is neither a word for false (false, no, off, n, 0, none, null) nor one for true (true, "
                  "yes, on, y, 1); it is taken as true. Write it without quotes, as write_changes_to_vesk: false or "
                  "write_changes_to_vesk: true"};
    EXPECT_EQ(log.linesWith("WARNING"), expected);
  }
}

TEST(Switches, EachSettingIsWarnedAboutOncePerRun) {
  settings::beginWarningsOfRun();
  test::LogCapture log;
  const Value tree = Value::map({{"dry_run", "no"}, {"behaviour", Value::map({{"delete_empty_groups", "off"}})}});
  // Each round reads the switches anew, so the memory of what was warned about must outlast a
  // single read. The two lines expected below stand in the order of the first reads.
  for (int read = 0; read < 3; ++read) {
    EXPECT_FALSE(switchOf(tree, "", "dry_run"));
    EXPECT_FALSE(switchOf(tree["behaviour"], "behaviour", "delete_empty_groups"));
    // The key is absent from the tree, so the fallback of true counts, and no warning is due.
    EXPECT_TRUE(switchOf(tree["behaviour"], "behaviour", "override_root_dir", true));
  }
  EXPECT_EQ(log.linesWith("WARNING"),
            (Lines{"WARNING The setting 'dry_run' is the text 'no', which is taken as false; write it without quotes, "
                   "as dry_run: false",
                   "WARNING The setting 'behaviour -> delete_empty_groups' is the text 'off', which is taken as false; "
                   "write it without quotes, as delete_empty_groups: false"}));
}

// The settings are read when the run starts; a switch's warning comes when
// the run takes the switch, as where it was read before.
TEST(Switches, ASwitchOfTheSettingsIsWarnedAboutWhenTheRunTakesIt) {
  settings::beginWarningsOfRun();
  test::LogCapture log;
  const settings::Settings s = settings::readSettings(Value::map(
      {{"behaviour", Value::map({{"write_changes_to_vesk", "no"}, {"group_handling", "ucs"}})}}));
  EXPECT_TRUE(log.linesWith("WARNING").empty());
  EXPECT_FALSE(s.behaviour.writeChangesToVesk.get());
  EXPECT_FALSE(s.behaviour.writeChangesToVesk.get());
  // peek() gives the strategy without a warning, which the log check below relies on. The unknown
  // value "ucs" has fallen back to the DN-based handling.
  EXPECT_EQ(s.behaviour.groupHandling.peek().handler, settings::GroupStrategy::Handler::DnBased);
  EXPECT_EQ(log.linesWith("WARNING"),
            (Lines{"WARNING The setting 'behaviour -> write_changes_to_vesk' is the text 'no', which is taken as "
                   "false; write it without quotes, as write_changes_to_vesk: false"}));
  // Taking the strategy with get() logs the warning about "ucs", the second line after that of the
  // switch.
  s.behaviour.groupHandling.get();
  EXPECT_EQ(log.linesWith("WARNING").size(), 2u);
}

TEST(Switches, UnknownGroupSettingsAreNamedWithTheAcceptedValues) {
  using settings::GroupDescription;
  using settings::GroupStrategy;
  struct Case {
    const char* key;
    Value value;
    const char* warning;  // empty: none
  };
  // These values are compared exactly, unlike the words of a switch: a leading blank or capital
  // letters make them unknown. A value that is not a text appears in the warning without quotes,
  // as True does.
  const Case cases[] = {
      {"group_handling", "dn", ""},
      {"group_handling", "ucsatschool", ""},
      {"group_handling", "ucs", "WARNING Unknown value 'ucs' of behaviour -> group_handling; the accepted values are "
                                "'dn' and 'ucsatschool'"},
      {"group_handling", " ucsatschool", "WARNING Unknown value ' ucsatschool' of behaviour -> group_handling; the "
                                         "accepted values are 'dn' and 'ucsatschool'"},
      {"group_description", Value(), ""},
      {"group_description", "dn", ""},
      {"group_description", "directory", ""},
      {"group_description", "DN", "WARNING Unknown value 'DN' of behaviour -> group_description; the accepted "
                                  "values are 'dn' and 'directory'"},
      {"group_description", true, "WARNING Unknown value True of behaviour -> group_description; the accepted "
                                  "values are 'dn' and 'directory'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value.quotedText());
    settings::beginWarningsOfRun();
    test::LogCapture log;
    // Read twice, as a run may: one warning.
    for (int read = 0; read < 2; ++read) {
      // Group handling is read straight from its text, group description through a whole settings
      // tree. Both are built anew in each round, so the single warning cannot come from an object
      // remembering that it has warned.
      if (std::string(c.key) == "group_handling") {
        GroupStrategy::read(c.value.asString()).get();
      } else {
        const settings::Settings read =
            settings::readSettings(Value::map({{"behaviour", Value::map({{c.key, c.value}})}}));
        // Anything but "dn" and "directory" counts as no description. That covers null, which is
        // silent, and "DN" and true, which are warned about.
        EXPECT_EQ(read.behaviour.groupDescription.get() == GroupDescription::None,
                  c.value != Value("dn") && c.value != Value("directory"));
      }
    }
    EXPECT_EQ(log.linesWith("WARNING"), std::string(c.warning).empty() ? Lines{} : Lines{c.warning});
  }
}

}  // namespace
}  // namespace vdc
