// Truth-value settings written as texts, and setting values that are not
// understood: what they count as, and the one warning each.
#include <gtest/gtest.h>

#include "directoryconnector/settings/settings.h"
#include "directoryconnector/settings/switches.h"
#include "log_capture.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

// The off words are matched without regard to case or surrounding white space, so "NO" and "False"
// with a blank before it both read as off. Other texts follow the usual truth rule, where a
// non-empty text is true: "nope", "f" and even two blanks are on, while "" is off without a
// warning.
TEST(Switches, TextsThatSayOffAreFalseAndWarnedAboutOtherValuesKeepTheTruthRule) {
  struct Case {
    Value value;
    bool on;
    bool warned;
  };
  // Only off words written as texts are warned about; 0, null, the empty list and a plain false
  // are off silently.
  const Case cases[] = {
      {true, true, false},          {false, false, false},       {Value(), false, false},
      {0, false, false},            {1, true, false},            {Value::newList(), false, false},
      {"false", false, true},       {" False\n", false, true},   {"NO", false, true},
      {"off", false, true},         {"n", false, true},          {"0", false, true},
      {"None", false, true},        {"null", false, true},       {"", false, false},
      {"true", true, false},        {"yes", true, false},        {"nope", true, false},
      {"  ", true, false},          {"f", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.quotedText());
    // Warnings already given are remembered from case to case, and all cases name the same
    // setting, so without this a later case could miss its line.
    settings::forgetWarnings();
    test::LogCapture log;
    EXPECT_EQ(settings::isOn(c.value, "behaviour", "write_changes_to_vesk"), c.on);
    const Lines expected =
        c.warned ? Lines{"WARNING The setting 'behaviour -> write_changes_to_vesk' is the text " +
                         c.value.quotedText() +
                         ", which is taken as false; write it without quotes, as write_changes_to_vesk: false"}
                 : Lines{};
    EXPECT_EQ(log.linesWith("WARNING"), expected);
  }
}

TEST(Switches, EachSettingIsWarnedAboutOncePerRun) {
  settings::forgetWarnings();
  test::LogCapture log;
  // An empty section gives the bare name 'dry_run' in the warning; otherwise the section is put
  // before the key, as in 'behaviour -> delete_empty_groups'.
  const Value tree = Value::map({{"dry_run", "no"}, {"behaviour", Value::map({{"delete_empty_groups", "off"}})}});
  for (int read = 0; read < 3; ++read) {
    EXPECT_FALSE(settings::switchOf(tree, "", "dry_run"));
    EXPECT_FALSE(settings::switchOf(tree["behaviour"], "behaviour", "delete_empty_groups"));
    // The key is absent from the tree, so the default passed last is the result, and no warning is
    // added.
    EXPECT_TRUE(settings::switchOf(tree["behaviour"], "behaviour", "override_root_dir", true));
  }
  // Each off text is read three times, yet one line per setting is left, in the order of first
  // reading.
  EXPECT_EQ(log.linesWith("WARNING"),
            (Lines{"WARNING The setting 'dry_run' is the text 'no', which is taken as false; write it without quotes, "
                   "as dry_run: false",
                   "WARNING The setting 'behaviour -> delete_empty_groups' is the text 'off', which is taken as false; "
                   "write it without quotes, as delete_empty_groups: false"}));
}

// The settings are read when the run starts; a switch's warning comes when
// the run takes the switch, as where it was read before.
TEST(Switches, ASwitchOfTheSettingsIsWarnedAboutWhenTheRunTakesIt) {
  settings::forgetWarnings();
  test::LogCapture log;
  const settings::Settings s = settings::readSettings(Value::map(
      {{"behaviour", Value::map({{"write_changes_to_vesk", "no"}, {"group_handling", "ucs"}})}}));
  // Both values deserve a warning, but reading the settings leaves them unreported until get() is
  // called.
  EXPECT_TRUE(log.linesWith("WARNING").empty());
  EXPECT_FALSE(s.behaviour.writeChangesToVesk.get());
  EXPECT_FALSE(s.behaviour.writeChangesToVesk.get());
  // peek() shows the strategy without taking it: the unknown 'ucs' has fallen back to DnBased, and
  // the list below still holds just the switch's line.
  EXPECT_EQ(s.behaviour.groupHandling.peek().handler, settings::GroupStrategy::Handler::DnBased);
  EXPECT_EQ(log.linesWith("WARNING"),
            (Lines{"WARNING The setting 'behaviour -> write_changes_to_vesk' is the text 'no', which is taken as "
                   "false; write it without quotes, as write_changes_to_vesk: false"}));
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
  // Unlike the switches, these values must match exactly: " ucsatschool" with its leading blank
  // and "DN" in capitals are both refused. A null description is accepted silently.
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
    settings::forgetWarnings();
    test::LogCapture log;
    // Read twice, as a run may: one warning.
    for (int read = 0; read < 2; ++read) {
      // Compared as std::string, since == on two const char* would compare addresses.
      if (std::string(c.key) == "group_handling") {
        GroupStrategy::from(c.value);
      } else {
        // None is the outcome for null as well as for refused values; just 'dn' and 'directory'
        // select a description.
        EXPECT_EQ(settings::groupDescriptionFrom(Value::map({{c.key, c.value}})) == GroupDescription::None,
                  c.value != Value("dn") && c.value != Value("directory"));
      }
    }
    EXPECT_EQ(log.linesWith("WARNING"), std::string(c.warning).empty() ? Lines{} : Lines{c.warning});
  }
}

}  // namespace
}  // namespace vdc
