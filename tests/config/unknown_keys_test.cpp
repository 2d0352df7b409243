// Keys of the settings file that no part of the program reads: found with
// their branch and, when one is close, the key probably meant.
#include <gtest/gtest.h>

#include "directoryconnector/config/config.h"
#include "directoryconnector/config/unknown_keys.h"
#include "directoryconnector/config/yaml_document.h"
#include "support/paths.h"

namespace vdc {
namespace {

// Feeds small YAML texts to the search for unknown settings keys and compares what comes back.
// findUnknownKeys yields a path and perhaps a suggestion for each key; described flattens each to
// one text, so a whole result is compared at once, order included. warnAboutUnknownKeys is judged
// by whether it throws ValueFailure and by the message, closestKey and safetySettingsIn by what
// they return. The yaml helper dereferences the parse result unchecked, so each text given to it
// must hold a document.
Value yaml(const std::string& text) { return *parseYaml(text, "test.yml"); }

// Joins path and suggestion with " ~ "; a key with no close match stays a bare path, as "colour"
// does below.
std::vector<std::string> described(const Value& tree) {
  std::vector<std::string> out;
  for (const UnknownKey& key : findUnknownKeys(tree))
    out.push_back(key.path + (key.suggestion ? " ~ " + *key.suggestion : ""));
  return out;
}

TEST(UnknownKeys, NamedWithTheirBranchAndTheKeyProbablyMeant) {
  const Value tree = yaml(
      "log_levl: 5\n"
      "colour: blue\n"
      "directory:\n"
      "  search_base: dc=x\n"
      "  connection_options: {paged_search_limit: 5, verify_certificate: true}\n"
      "vesk: {exit_on_eror: true, connection_options: {verify-certificate: false}}\n"
      "behaviour:\n"
      "  write_change_to_vesk: true\n"
      "  max_absent_clients: 3\n"
      "  send_only_changes: true\n"
      "  vesk_clients_to_ignore: {client: [a]}\n"
      "mapping:\n"
      "  client: {id: cn, ipaddress: ipHostNumber}\n"
      "  groupName: {anything: goes}\n"
      "  depot: {type: network, depot1.x: [10.0.0.0/8], adress_attribute: ip}\n");
  // Results follow the order of the text. verify_certificate is known under vesk but not under
  // directory, where it is reported without a suggestion. Nothing is reported for the free name
  // under groupName or for the depot's depot1.x and adress_attribute, spelt with one d.
  EXPECT_EQ(described(tree), (std::vector<std::string>{
                                 "log_levl ~ log_level",
                                 "colour",
                                 "directory -> connection_options -> verify_certificate",
                                 "vesk -> exit_on_eror ~ exit_on_error",
                                 "vesk -> connection_options -> verify-certificate ~ verify_certificate",
                                 "behaviour -> write_change_to_vesk ~ write_changes_to_vesk",
                                 "behaviour -> vesk_clients_to_ignore -> client ~ clients",
                                 "mapping -> client -> ipaddress ~ ipAddress",
                             }));
}

TEST(UnknownKeys, BranchesOfAnotherKindAreLeftToTheirReaders) {
  // A text, a list, a null or a number where a map could stand gives no unknown keys and no
  // exception.
  EXPECT_TRUE(findUnknownKeys(yaml("directory: x\nvesk: [a]\nbehaviour: ~\nmapping: {client: 5}\n")).empty());
}

TEST(UnknownKeys, TheExampleConfigurationHasNone) {
  // As written (with its password files and legacy group_name) and as the settings build leaves it.
  const Value document = readConfig(std::string(VDC_SOURCE_DIR) + "/examples/directory-connector.yaml");
  EXPECT_EQ(described(document), std::vector<std::string>{});
  // The clone keeps the changes of updateConfig away from the document as it was read.
  EXPECT_EQ(described(updateConfig(document.clone())), std::vector<std::string>{});
}

TEST(UnknownKeys, OnlyCloseKeysAreSuggested) {
  const std::vector<std::string_view> known = {"update_existing_clients", "skip_adding_clients", "dn"};
  // One missing letter is close enough; on the next line neither capitals nor hyphens in place of
  // underscores prevent the match.
  EXPECT_EQ(closestKey("update_existing_client", known), "update_existing_clients");
  EXPECT_EQ(closestKey("Update-Existing-Clients", known), "update_existing_clients");
  // Being part of a known key is not enough: this one lacks the seven characters of "update_", and
  // "skip_adding" lacks the eight of "_clients".
  EXPECT_EQ(closestKey("existing_clients", known), std::nullopt);
  EXPECT_EQ(closestKey("skip_adding", known), std::nullopt);
  // In a key of two letters, one wrong letter still leads to a suggestion.
  EXPECT_EQ(closestKey("dx", known), "dn");
  EXPECT_EQ(closestKey("groups", known), std::nullopt);
}

}  // namespace
}  // namespace vdc

namespace vdc {
namespace {

// A misspelt brake would silently mean "no limit": it ends the run instead,
// wherever it stands; other slips stay warnings.
TEST(UnknownKeys, AMisspeltSafetySettingEndsTheRun) {
  // Each pair is a file and a piece of the message it must cause. A key with a close match is
  // answered with the right path; "hosts" has none, so the message lists what the branch may hold.
  // "groups" and "exclude" are spelt correctly but stand in the wrong branch, which ends the run
  // as well.
  const std::pair<const char*, const char*> cases[] = {
      {"behaviour: {max_absent_client: 5%}\n", "'behaviour -> max_absent_client' in the configuration file: did you "
                                              "mean 'behaviour -> max_absent_clients'?"},
      {"behaviour: {max-absent-clients: 5%}\n", "did you mean 'behaviour -> max_absent_clients'?"},
      {"behaviour: {max_entry_drops: 20%}\n", "did you mean 'behaviour -> max_entry_drop'?"},
      {"max_entry_dorp: 20%\n", "'max_entry_dorp' in the configuration file: did you mean 'max_entry_drop'?"},
      // The lists that keep hand-made objects and whole units out of the run.
      {"behaviour: {vesk_client_to_ignore: {groups: [loaners]}}\n",
       "did you mean 'behaviour -> vesk_clients_to_ignore'? A misspelt safety setting would leave the hand-made "
       "clients and groups it lists to the clean-up; correct the key."},
      {"behaviour: {vesk_clients_to_ignore: {group: [loaners]}}\n",
       "did you mean 'behaviour -> vesk_clients_to_ignore -> groups'?"},
      {"behaviour: {vesk_clients_to_ignore: {hosts: [kiosk01]}}\n",
       "Unknown key 'behaviour -> vesk_clients_to_ignore -> hosts' in the configuration file: 'behaviour -> "
       "vesk_clients_to_ignore' holds only 'clients' and 'groups'."},
      {"behaviour: {vesk_clients_to_ignore: ~, groups: [loaners]}\n",
       "Unknown key 'behaviour -> groups' in the configuration file: did you mean 'behaviour -> "
       "vesk_clients_to_ignore -> groups'? A safety setting out of its place would leave the hand-made clients and "
       "groups it lists to the clean-up; check the indentation."},
      {"directory: {excludes: [ou=Servers]}\n",
       "did you mean 'directory -> exclude'? A misspelt safety setting would bring the units it leaves out back "
       "into the run; correct the key."},
      {"directory: {}\nexclude: [ou=Servers]\n", "'exclude' in the configuration file: did you mean 'directory -> exclude'?"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    try {
      warnAboutUnknownKeys(yaml(file));
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const ValueFailure& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
  // An ordinary slip in the same branch must not throw, or every typing error would stop the run.
  EXPECT_NO_THROW(warnAboutUnknownKeys(yaml("behaviour: {write_change_to_vesk: true}\n")));
  // "groups" in its proper place is accepted, and under mapping it is not taken for a misplaced
  // ignore list, as it is directly under behaviour.
  EXPECT_NO_THROW(warnAboutUnknownKeys(yaml("behaviour: {vesk_clients_to_ignore: {groups: [a]}}\nmapping: {groups: 1}\n")));
}

TEST(UnknownKeys, SafetySettingsAreFoundWhereAValueHoldsThem) {
  // Only the contents of the branch; the path it belongs to is passed separately, and the results
  // begin with that path.
  const Value behaviour = yaml("max_entry_drop: 20%\nvesk_clients_to_ignore: {groups: [a]}\ngroup_handling: dn\n");
  using Paths = std::vector<std::string>;
  EXPECT_EQ(safetySettingsIn("behaviour", behaviour),
            (Paths{"behaviour -> max_entry_drop", "behaviour -> vesk_clients_to_ignore"}));
  // For a value inside the ignore list the list itself is named once, not each of its entries.
  EXPECT_EQ(safetySettingsIn("behaviour -> vesk_clients_to_ignore", behaviour["vesk_clients_to_ignore"]),
            Paths{"behaviour -> vesk_clients_to_ignore"});
  // A path that is itself a safety setting is named even when its value is null.
  EXPECT_EQ(safetySettingsIn("behaviour -> vesk_clients_to_ignore -> groups", Value()),
            Paths{"behaviour -> vesk_clients_to_ignore -> groups"});
  EXPECT_EQ(safetySettingsIn("behaviour -> max_absent_clients", Value()), Paths{"behaviour -> max_absent_clients"});
  // The presence of the key counts, not its value: a null exclude is still found.
  EXPECT_EQ(safetySettingsIn("directory", yaml("exclude: ~\n")), Paths{"directory -> exclude"});
  EXPECT_EQ(safetySettingsIn("directory", yaml("address: x\n")), Paths{});
  EXPECT_EQ(safetySettingsIn("behaviour -> group_handling", Value("dn")), Paths{});
  // The same value under another path gives nothing, so path and key decide together.
  EXPECT_EQ(safetySettingsIn("mapping", behaviour), Paths{});
}

}  // namespace
}  // namespace vdc
