// The typed settings read from a built settings tree: the values the modules
// get, and the failures a run raises only when it asks for the setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/failures.h"
#include "directoryconnector/config/config.h"
#include "directoryconnector/config/yaml_document.h"
#include "directoryconnector/settings/settings.h"

namespace vdc::settings {
namespace {

// Takes the text through the whole chain: parsed to a tree, brought up to date by updateConfig,
// then turned into Settings. The parse result is dereferenced unchecked, so each test must pass
// text that yields a document.
Settings read(const std::string& yaml) { return readSettings(updateConfig(*parseYaml(yaml, "t.yml"))); }

// One document touches every branch, so a change in how one kind of value is read shows up here.
// Fields read through get() hold a value or a failure to raise later; the plain ones can be
// compared directly.
TEST(TypedSettings, ValuesAsTheReadersTakeThem) {
  const Settings s = read(
      "dry_run: true\nreport_file: /var/lib/r.json\nmetrics_file: false\n"
      "directory: {address: ldap://dc, user: u, password: p, search_base: 'dc=x', search_query_computers: (cn=*),\n"
      "  connection_options: {paged_search_limit: 500, start_tls: no, verify: /ca.pem}}\n"
      "vesk: {address: https://v, username: a, password: 1234, exit_on_error: yes,\n"
      "  connection_options: {verify_certificate: false}}\n"
      "behaviour: {root_dir_in_vesk: 7, group_handling: ' UCSatSchool', override_root_dir: ~,\n"
      "  max_absent_clients: 10%, vesk_clients_to_ignore: {clients: [a]}, group_description: directory}\n"
      "mapping: {client: {cid: cn, oneTimePassword: otp, notes: no}, group_name: {a: ' B'},\n"
      "  depot: {type: network, d1: [10.0.0.0/8]}}\n");
  EXPECT_TRUE(s.dryRun.get());
  // The document has no delete_clients key, and this flag tells that case apart from a list that
  // was given.
  EXPECT_FALSE(s.deleteClientsSet);
  EXPECT_EQ(s.reportFiles.reportFile, "/var/lib/r.json");
  EXPECT_EQ(s.reportFiles.metricsFile, "") << "a false value writes no file";

  const DirectoryConnectionOptions& options = s.directory.connectionOptions.get();
  EXPECT_EQ(options.pagedSearchLimit, 500);
  // The unquoted word no counts as false here, just as yes counts as true for exit_on_error below.
  EXPECT_FALSE(options.startTls.get());
  // Not set in the document, so this is the default: the directory is opened read-only unless told
  // otherwise.
  EXPECT_TRUE(options.readOnly.get());
  // One key feeds two fields: verify: /ca.pem switches validation on and also names the CA file.
  EXPECT_TRUE(options.validateCertificate);
  EXPECT_EQ(options.caFile, "/ca.pem");
  EXPECT_EQ(s.directory.identifyingAttribute.get(), "dn");
  EXPECT_EQ(s.directory.searchQueryComputers.get(), "(cn=*)");

  const VeskSettings& vesk = s.vesk.get();
  EXPECT_TRUE(vesk.exitOnError.get());
  EXPECT_FALSE(vesk.verifyCertificate);
  const VeskConnection& connection = vesk.connection.get();
  EXPECT_EQ(connection.password, "1234") << "a number is taken as written";
  EXPECT_FALSE(connection.verifyCertificate.enabled);
  // The written form is the capitalised "False", although the document says false; the flag and
  // its text are checked apart.
  EXPECT_EQ(connection.verifyCertificate.written, "False");

  const BehaviourSettings& b = s.behaviour;
  // The number 7 becomes the text "7", as a group id is compared as text.
  EXPECT_EQ(b.rootGroup, "7");
  EXPECT_EQ(b.rootGroupWritten, "7");
  // Lower-cased but not trimmed: ' UCSatSchool' keeps its leading blank, and still selects the
  // handler on the next line.
  EXPECT_EQ(b.groupHandling.get().written, " ucsatschool");
  EXPECT_EQ(b.groupHandling.get().handler, GroupStrategy::Handler::UcsAtSchool);
  EXPECT_FALSE(b.groupHandling.get().namedExactly) << "blanks keep the clean-up phases off";
  EXPECT_EQ(b.groupDescription.get(), GroupDescription::Directory);
  // A present null: the schools' reading takes it as true, the clean-up's as false.
  EXPECT_TRUE(b.schoolPlacement.topLevel.get());
  // The written text stays that of the null, while the effective one is what the schools' reading
  // makes of it.
  EXPECT_EQ(b.schoolPlacement.written, "None");
  EXPECT_EQ(b.schoolPlacement.effective, "True");
  EXPECT_FALSE(b.overrideRootDir.get());
  // A percentage is kept as one and not turned into a count; a word such as lots is refused in the
  // next test.
  EXPECT_EQ(b.maxAbsentClients.get().text(), "10%");
  EXPECT_EQ(b.veskClientsToIgnore.get().clients, std::vector<std::string>{"a"});
  // Absent from the document, so the default holds: a run changes nothing on the server until the
  // setting is switched on.
  EXPECT_FALSE(b.writeChangesToVesk.get());

  const MappingSettings& m = s.mapping;
  // The document names this key cid, not id; both spellings lead to the same field.
  EXPECT_EQ(m.client.get().id, "cn");
  // A false value leaves the notes without an attribute, where a text would have named one.
  EXPECT_EQ(m.client.get().notes, "");
  // The attribute mapped to oneTimePassword is listed as secret under its directory name, otp, not
  // under the mapping's key.
  EXPECT_EQ(m.computerAttributes.get().secrets, std::set<std::string>{"otp"});
  // The blank in ' B' survives: group names are taken as they stand.
  EXPECT_EQ(m.groupNames.get(), (std::map<std::string, std::string>{{"a", " B"}}));
  ASSERT_TRUE(m.depot.has_value());
  EXPECT_TRUE(m.depot->byNetwork);
  EXPECT_EQ(m.depot->networksOf("d1").quotedText(), "['10.0.0.0/8']");
  // Asking for a depot that the mapping lacks gives a null and no failure.
  EXPECT_TRUE(m.depot->networksOf("d2").isNull());
}

// Reading never fails; a setting fails, with its own message, only when a
// run asks for it, and the others stay usable.
TEST(TypedSettings, AMalformedSettingFailsWhenItIsAskedFor) {
  // Valid branches for the cases that break something else. It has no directory branch, so each
  // case puts its own in front; a case that breaks one of these branches spells out the whole
  // document instead.
  const std::string fine =
      "vesk: {address: a, username: u, password: p, connection_options: {}}\n"
      "behaviour: {root_dir_in_vesk: clients}\nmapping: {client: {id: cn}}\n";
  struct Case {
    std::string yaml;
    std::function<void(const Settings&)> ask;
    std::string kind;
    // Only a part of the failure's text, searched for with find, so a message may say more around
    // it.
    std::string message;
  };
  // Each row breaks one setting and asks for just that one. The two paged_search_limit rows differ
  // in their advice: for x only the type error is expected, while the quoted '500' must also bring
  // the hint to write the number.
  const std::vector<Case> cases = {
      {"directory: {}\n" + fine, [](const Settings& s) { s.directory.address.get(); }, "KeyError",
       "'directory -> address' is missing in the configuration file"},
      {"directory: {connection_options: {paged_search_limit: x}}\n" + fine,
       [](const Settings& s) { s.directory.connectionOptions.get(); }, "TypeError", "expected int, got str"},
      {"directory: {connection_options: {paged_search_limit: '500'}}\n" + fine,
       [](const Settings& s) { s.directory.connectionOptions.get(); }, "TypeError",
       "expected int, got str: directory -> connection_options -> paged_search_limit is '500'; write the number"},
      {"directory: {}\n" + fine, [](const Settings& s) { s.directory.searchQueryComputers.get(); }, "ValueError",
       "Missing search configuration!"},
      {"directory: {}\nbehaviour: {}\nmapping: {client: {id: cn}}\n", [](const Settings& s) { s.vesk.get(); },
       "KeyError", "'vesk'"},
      {"directory: {}\nvesk: {extra: 1}\nbehaviour: {}\nmapping: {client: {id: cn}}\n",
       [](const Settings& s) { s.vesk.get().connection.get(); }, "TypeError",
       "getSession() got an unexpected keyword argument 'extra'"},
      {"directory: {}\n" + fine + "delete_clients: pc1\n", [](const Settings& s) { s.deleteClients.get(); },
       "TypeError", "'delete_clients' must be a list of client paths"},
      {"directory: {}\nvesk: {}\nbehaviour: {identifying_attribute: 5}\nmapping: {client: {id: cn}}\n",
       [](const Settings& s) { s.behaviour.identifyingAttribute.get(); }, "TypeError",
       "'behaviour -> identifying_attribute' in the configuration must be a text, not an integer"},
      {"directory: {}\nvesk: {}\nbehaviour: {max_absent_clients: lots}\nmapping: {client: {id: cn}}\n",
       [](const Settings& s) { s.behaviour.maxAbsentClients.get(); }, "ValueError",
       "behaviour.max_absent_clients must be a whole number"},
      {"directory: {}\nvesk: {}\nbehaviour: {vesk_clients_to_ignore: {groups: g}}\nmapping: {client: {id: cn}}\n",
       [](const Settings& s) { s.behaviour.veskClientsToIgnore.get(); }, "TypeError",
       "'behaviour -> vesk_clients_to_ignore -> groups' in the configuration must be a list of ids, not a text"},
      {"directory: {}\nvesk: {}\nbehaviour: {}\nmapping: {client: {description: d}}\n",
       [](const Settings& s) { s.mapping.client.get(); }, "KeyError", "'id'"},
      {"directory: {}\nvesk: {}\nbehaviour: {}\nmapping: {client: {id: cn}, group_name: {a: 5}}\n",
       [](const Settings& s) { s.mapping.groupNames.get(); }, "TypeError",
       "'mapping -> group_name -> a' in the configuration file must be a text, not an integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Settings s;
    // Reading has to succeed even for the broken document; a failure here would mean that a
    // setting is checked too early.
    ASSERT_NO_THROW(s = read(c.yaml));
    try {
      c.ask(s);
      // Reached only when the question was answered without a failure.
      ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    // The failure must not spoil its neighbours. Some rows have an empty behaviour branch, so only
    // the call is checked, not its answer.
    EXPECT_NO_THROW(s.behaviour.rootGroup.has_value());
  }
}

// A plan file given the report's path would be overwritten by the report at
// the end of every run: refused before anything is read or written.
TEST(TypedSettings, TwoOfTheRunsFilesAtOnePathAreRefused) {
  const std::string branches =
      "directory: {}\nvesk: {}\nbehaviour: {root_dir_in_vesk: c}\nmapping: {client: {id: cn}}\n";
  // Gives the absolute spelling of the relative r.json, so that the third row clashes only if
  // paths are resolved before they are compared.
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string files;
    std::string failure;  // empty: accepted
  };
  // The message quotes the path as the second of the two settings spells it, hence /v/./x.log.
  // Empty and false values name no file, so several of them do not clash.
  const Case cases[] = {
      {"report_file: /r.json\nplan_file: /r.json\n",
       "The run report and the plan file are both '/r.json': give each a file of its own"},
      {"log_file: /v/x.log\nmetrics_file: /v/./x.log\n",
       "The log file and the metrics file are both '/v/./x.log': give each a file of its own"},
      {"report_file: r.json\nstate_file: " + cwd + "/r.json\n",
       "The run report and the state file are both '" + cwd + "/r.json': give each a file of its own"},
      {"report_file: /r.json\nplan_file: /p.json\nmetrics_file: /m.prom\nstate_file: /s.json\n", ""},
      {"report_file: ''\nplan_file: ''\nlog_file: false\nmetrics_file: false\n", ""},
      // A device is never written: /dev/null for "none" twice is no clash.
      {"report_file: /dev/null\nmetrics_file: /dev/null\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    try {
      // Unlike the settings above, a clash is raised by the reading itself, without any get().
      read(c.files + branches);
      // Reached only when the files were accepted, so a row that expects a refusal fails here and
      // shows its message.
      EXPECT_EQ(c.failure, "");
    } catch (const ValueFailure& e) {
      EXPECT_EQ(std::string(e.what()), c.failure);
    }
  }
}

}  // namespace
}  // namespace vdc::settings
