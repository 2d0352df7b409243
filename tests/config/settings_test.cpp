// The settings tree: precedence of command line, environment, file and
// defaults; legacy keys; tab conversion; password files; bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "common/failures.h"
#include "directoryconnector/config/config.h"
#include "directoryconnector/config/files.h"
#include "directoryconnector/config/yaml_document.h"
#include "support/paths.h"

namespace vdc {
namespace {

// Holds the branches that updateConfig insists on (directory, behaviour, mapping -> client), so a
// precedence case can fail only over its own key. A case's fileTop goes in front of it and must
// therefore end with a newline or be empty.
const std::string BRANCHES =
    "directory:\n  address: ldap://127.0.0.1\n  connection_options: {}\n"
    "behaviour: {}\nvesk: {}\nmapping:\n  client:\n    id: cn\n";

using Env = std::map<std::string, std::string>;

// The closure keeps its own copy of the map, so a temporary such as {} may be passed. A variable
// set to an empty text is returned as such and differs from an unset one, which gives nullopt; the
// empty VDC_METRICS_FILE case depends on that difference.
EnvLookup lookup(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };
}

// GoogleTest builds a new fixture for each test and each parameterised case, so each gets a
// scratch folder from makeTempDir. Within one test the folder is shared, and table loops write the
// same file name again and again.
class SettingsTest : public ::testing::Test {
 protected:
  std::string dir = test::makeTempDir("vdc-settings");

  // The stream is a temporary that closes at the end of its statement, so the content is on file
  // before chmod runs. The explicit chmod is needed because the umask can trim the mode of a new
  // file, and an existing file keeps its old one. Binary mode leaves carriage returns as given.
  std::string write(const std::string& name, const std::string& content, mode_t mode = 0644) {
    const std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    chmod(path.c_str(), mode);
    return path;
  }
  // Binary again, so that line endings are compared byte for byte.
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Runs the whole chain from file to finished tree. The fixed arguments are put in front of the
  // case's own, giving for example prog --config <path> --log-level 6. Each call overwrites
  // config.yml.
  Value build(const std::string& content, std::vector<std::string> args = {}, const Env& env = {}) {
    const std::string path = write("config.yml", content);
    args.insert(args.begin(), {"prog", "--config", path});
    return buildSettings(args, lookup(env));
  }
};

// One row of the precedence table. The key is the underscore form under which the tree stores a
// setting, even where the file line uses hyphens.
struct PrecedenceCase {
  const char* name;
  std::string fileTop;  // top-level lines added to the file
  std::vector<std::string> args;
  Env env;
  const char* key;
  Value expected;
};

class PrecedenceTest : public SettingsTest, public ::testing::WithParamInterface<PrecedenceCase> {};

TEST_P(PrecedenceTest, GivesTheValue) {
  const PrecedenceCase& c = GetParam();
  const Value tree = build(c.fileTop + BRANCHES, c.args, c.env);
  // The key must be present before its value is compared: a file entry of log_level: ~ is expected
  // to stay in the tree as null, which is not the same as being absent. The ASSERT ends the test
  // before the lookup.
  ASSERT_TRUE(tree.contains(c.key)) << tree.quotedText();
  EXPECT_EQ(tree[c.key].quotedText(), c.expected.quotedText());
}

// A number from the command line or environment counts only if it is neither zero nor the default.
// With 7 in the file and a default of 4, --log-level 6 gives 6, while 4 and 0 both give 7; with
// nothing in the file, 0 gives 4. A zero in the file is kept. Paths differ: an empty one on the
// command line or in the environment still beats the file. The last argument turns each case name
// into a test name, so names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrecedenceTest,
    ::testing::Values(
        PrecedenceCase{"file_zero", "log_level: 0\n", {}, {}, "log_level", 0},
        PrecedenceCase{"file_zero_hyphenated", "log-level: 0\n", {}, {}, "log_level", 0},
        PrecedenceCase{"default_on_command_line_keeps_file", "log_level: 7\n", {"--log-level", "4"}, {}, "log_level", 7},
        PrecedenceCase{"command_line_wins", "log_level: 7\n", {"--log-level", "6"}, {}, "log_level", 6},
        PrecedenceCase{"zero_on_command_line_keeps_file", "log_level: 7\n", {"--log-level", "0"}, {}, "log_level", 7},
        PrecedenceCase{"zero_on_command_line_keeps_default", "", {"--log-level", "0"}, {}, "log_level", 4},
        PrecedenceCase{"zero_size_keeps_file", "max_log_size: 3\n", {"--max-log-size", "0"}, {}, "max_log_size", 3},
        PrecedenceCase{"environment_acts_as_command_line", "log_level: 7\n", {}, {{"VKDC_LOG_LEVEL", "6"}},
                       "log_level", 6},
        PrecedenceCase{"environment_at_default_keeps_file", "log_level: 7\n", {}, {{"VKDC_LOG_LEVEL", "4"}},
                       "log_level", 7},
        PrecedenceCase{"file_dry_run", "dry_run: true\n", {}, {}, "dry_run", true},
        PrecedenceCase{"file_dry_run_hyphen_yes", "dry-run: yes\n", {}, {}, "dry_run", true},
        PrecedenceCase{"underscore_form_wins", "log_level: 6\nlog-level: 8\n", {}, {}, "log_level", 6},
        PrecedenceCase{"underscore_form_wins_in_any_order", "log-level: 8\nlog_level: 6\n", {}, {}, "log_level", 6},
        PrecedenceCase{"file_null_stays", "log_level: ~\n", {}, {}, "log_level", Value()},
        PrecedenceCase{"file_check_vesk", "check_vesk: true\n", {"--check-directory"}, {}, "check_vesk", true},
        PrecedenceCase{"file_delete_clients", "delete_clients: [a]\n", {}, {}, "delete_clients", Value::list({"a"})},
        PrecedenceCase{"command_line_delete_clients", "delete_clients: [a]\n", {"--delete-clients", "b"}, {},
                       "delete_clients", Value::list({"b"})},
        PrecedenceCase{"file_report_file", "report_file: /f.json\n", {}, {}, "report_file", "/f.json"},
        PrecedenceCase{"command_line_report_file_wins", "report-file: /f.json\n", {"--report-file", "/c.json"}, {},
                       "report_file", "/c.json"},
        PrecedenceCase{"environment_metrics_file_wins", "metrics_file: /f.prom\n", {},
                       {{"VDC_METRICS_FILE", "/e.prom"}}, "metrics_file", "/e.prom"},
        // An empty path writes none, so that a check by hand leaves the scheduled run's files alone.
        PrecedenceCase{"empty_report_file_on_command_line_writes_none", "report_file: /f.json\n",
                       {"--report-file", ""}, {}, "report_file", ""},
        PrecedenceCase{"empty_plan_file_on_command_line_writes_none", "plan_file: /f.json\n", {"--plan-file="}, {},
                       "plan_file", ""},
        PrecedenceCase{"empty_metrics_file_in_environment_writes_none", "metrics_file: /f.prom\n", {},
                       {{"VDC_METRICS_FILE", ""}}, "metrics_file", ""},
        PrecedenceCase{"empty_log_file_on_command_line_writes_none", "log_file: /f.log\n", {"--log-file", ""}, {},
                       "log_file", ""},
        PrecedenceCase{"other_top_level_key", "extra-key: 1\n", {}, {}, "extra_key", 1},
        // A key that mixes both forms is found under neither.
        PrecedenceCase{"mixed_key_is_null", "a-b_c: 1\n", {}, {}, "a_b_c", Value()},
        PrecedenceCase{"default_without_file_or_command_line", "", {}, {}, "log_level_file", 5}),
    [](const auto& info) { return std::string(info.param.name); });

// The file holds none of the option keys, so the order checked here comes from the options alone.
// A new option changes both the list and the count of 18.
TEST_F(SettingsTest, TreeHoldsOptionKeysThenFileKeys) {
  const std::string path = write("config.yml", BRANCHES);
  const Config config({"prog", "--config", path}, lookup({}));
  const auto keys = config.keys();
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 18),
            (std::vector<std::string>{"log_level", "log_level_stderr", "log_level_file", "log_file", "max_log_size",
                                      "keep_rotated_logs", "report_file", "metrics_file", "plan_file", "state_file",
                                      "max_absent_clients", "max_entry_drop", "check_directory", "check_vesk",
                                      "check_sync", "delete_clients", "dry_run", "config"}));
  EXPECT_EQ(config["config"].asString(), path);
  // Compares pointers, not contents: both ways of access must reach the same map, not two equal
  // copies.
  EXPECT_EQ(config["directory"].mapPtr(), config.items()["directory"].mapPtr());

  // The two lookups fail with different types: the internal name gives an AttributeFailure, an
  // unknown key a KeyFailure.
  EXPECT_THROW(config["_tree"], AttributeFailure);
  EXPECT_THROW(config["nothing"], KeyFailure);
}

// --- legacy keys ----------------------------------------------------------

Value tree(const std::string& yaml) { return updateConfig(*parseYaml(yaml, "t.yml")); }

// The legacy directory key groupStrategy beats behaviour's group_handling, and dn is used when
// neither is given. The result is put in lower case but not trimmed, so ' DN ' becomes ' dn ' with
// its blanks.
TEST(UpdateConfigTest, GroupStrategy) {
  const std::string rest = "mapping: {client: {}}\n";
  struct Case {
    std::string directory, behaviour, expected;
  };
  const std::vector<Case> cases{
      {"{groupStrategy: UCSatSchool}", "{}", "ucsatschool"},
      {"{groupStrategy: UCSatSchool}", "{group_handling: dn}", "ucsatschool"},
      {"{}", "{group_handling: DN}", "dn"},
      {"{}", "{}", "dn"},
      {"{}", "{group_handling: ' DN '}", " dn "},
  };
  for (const auto& c : cases) {
    const Value t = tree("directory: " + c.directory + "\nbehaviour: " + c.behaviour + "\n" + rest);
    EXPECT_EQ(t["behaviour"]["group_handling"].asString(), c.expected) << c.directory << c.behaviour;
    // The legacy key has to go even though its value was taken over.
    EXPECT_FALSE(t["directory"].contains("groupStrategy"));
  }
}

TEST(UpdateConfigTest, MovesAndRemovesLegacyKeys) {
  Value t = tree(
      "directory: {search_query_groups: x, searchQueryForGroups: y}\nbehaviour: {}\n"
      "mapping: {client: {id: cn}, groupName: {a: b}, group: z}\n");
  // Without a group_name the old groupName map is not kept: {a: b} turns into an empty map. The
  // stray group key and both spellings of the group search query vanish, and identifying_attribute
  // is filled in as dn.
  EXPECT_EQ(t["mapping"].quotedText(), "{'client': {'id': 'cn'}, 'groupName': {}}");
  EXPECT_EQ(t["directory"].quotedText(), "{'identifying_attribute': 'dn'}");

  t = tree("directory: {identifying_attribute: distinguishedName}\nbehaviour: {}\n"
           "mapping: {client: {}, group_name: {Old: New}, groupName: {a: b}}\n");
  // group_name replaces groupName as a whole and is not merged with it, so a: b is gone. Unlike
  // the group strategy, identifying_attribute keeps its capitals.
  EXPECT_EQ(t["mapping"]["groupName"].quotedText(), "{'Old': 'New'}");
  EXPECT_FALSE(t["mapping"].contains("group_name"));
  EXPECT_EQ(t["directory"]["identifying_attribute"].asString(), "distinguishedName");
}

TEST(UpdateConfigTest, ClientKeysLoseTheirPrefixAndMoveToTheEnd) {
  const Value t = tree("directory: {}\nbehaviour: {}\nmapping:\n  client:\n    cid: cn\n    description: info\n"
                       "    notes: n\n    cnotes: m\n");
  // cid is removed and id added as a new key, hence at the end. cnotes finds a notes key already
  // there and overwrites its value in place, so n becomes m and the position stays.
  EXPECT_EQ(t["mapping"]["client"].quotedText(), "{'description': 'info', 'notes': 'm', 'id': 'cn'}");
}

TEST(UpdateConfigTest, MissingOrWrongBranchesFailNamingTheKey) {
  struct Case {
    std::string yaml, fragment;
    // True for a branch that is absent (KeyFailure), false for one that is present with the wrong
    // type (TypeFailure). A group_handling of null belongs to the second kind: it is not treated
    // as absent and does not get the default dn.
    bool keyFailure;
  };
  const std::vector<Case> cases{
      {"directory: {}\nbehaviour: {}\n", "'mapping' is missing", true},
      {"directory: {}\nbehaviour: {}\nmapping: x\n", "'mapping' in the configuration file", false},
      {"behaviour: {}\nmapping: {client: {}}\n", "'directory' is missing", true},
      {"directory: {}\nmapping: {client: {}}\n", "'behaviour' is missing", true},
      {"directory: {}\nbehaviour: {}\nmapping: {}\n", "'mapping -> client' is missing", true},
      {"directory: {}\nbehaviour: {}\nmapping: {client: [id]}\n", "must be a map, not a list", false},
      {"directory: {groupStrategy: 5}\nbehaviour: {}\nmapping: {client: {}}\n", "groupStrategy", false},
      {"directory: {}\nbehaviour: {group_handling: ~}\nmapping: {client: {}}\n", "must be a text, not null", false},
  };
  for (const auto& c : cases) {
    // Only the failure is of interest, so the returned tree is dropped. Each handler checks the
    // flag as well as the text, so the right message in the wrong exception type still fails.
    try {
      tree(c.yaml);
      ADD_FAILURE() << c.yaml;
    } catch (const KeyFailure& e) {
      EXPECT_TRUE(c.keyFailure) << c.yaml;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    } catch (const TypeFailure& e) {
      EXPECT_FALSE(c.keyFailure) << c.yaml;
      EXPECT_NE(std::string(e.what()).find(c.fragment), std::string::npos) << e.what();
    }
  }
}

// --- tab conversion -------------------------------------------------------

TEST_F(SettingsTest, TabConversion) {
  struct Case {
    std::string input, output;
  };
  // The width of a tab follows the indentation the file already has: lines indented by 2, 2 and 4
  // blanks give 2, a single line indented by 6 gives 6, and a file with no blank indentation gets
  // 4. Conversion also turns CRLF and lone CR line ends into LF.
  const std::vector<Case> cases{
      {"directory:\n\tb: 1\n\tc:\n\t\td: 2\n", "directory:\n    b: 1\n    c:\n        d: 2\n"},
      {"directory:\n  b: 1\n  c:\n    d: 1\nvesk:\n\tf: 1\n", "directory:\n  b: 1\n  c:\n    d: 1\nvesk:\n  f: 1\n"},
      {"directory:\n      b: 1\nvesk:\n\td: 1\n", "directory:\n      b: 1\nvesk:\n      d: 1\n"},
      {"vesk:\r\n\tb: 1\r\n", "vesk:\n    b: 1\n"},
      {"vesk:\r\tb: 1\r", "vesk:\n    b: 1\n"},
      // Odd widths do not count; tabs in values and comments are replaced too.
      {"directory:\n   b: x\ty # c\td\nvesk:\n\td: 2\n", "directory:\n   b: x    y # c    d\nvesk:\n    d: 2\n"},
      // A blank then a tab: the line counts as indented by two, so a tab is two blanks.
      {"vesk:\n \tb: 1\n", "vesk:\n   b: 1\n"},
      // Top-level keys with hyphens are settings keys too.
      {"log-level: 5\nvesk:\n\tb: 1\n", "log-level: 5\nvesk:\n    b: 1\n"},
  };
  for (const auto& c : cases) {
    // The mode 0640 differs from the helper's default, so a rewrite that did not carry the mode
    // over would show in the last check of the loop.
    const std::string path = write("tabs.yml", c.input, 0640);
    // GoogleTest allows one stderr capture at a time, so each must be ended before the next round
    // starts one.
    testing::internal::CaptureStderr();
    convertTabs(path);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(read(path), c.output) << c.input;
    EXPECT_NE(log.find("Found tabs in config. Converting to spaces..."), std::string::npos);
    EXPECT_NE(log.find("Replacing tabs in " + path + " with "), std::string::npos) << log;
    // The note is for conversions made in memory only; after a real rewrite it must be empty.
    EXPECT_EQ(configurationNote(), "");
    struct stat st {};
    stat(path.c_str(), &st);
    // The mask drops the file type bits and leaves the permission bits to compare.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

// Line ends are normalised only as part of a tab conversion, so the CRLF pairs must survive here.
// The same inode shows that no new file was put in place of the old one.
TEST_F(SettingsTest, FileWithoutTabsIsLeftUntouched) {
  const std::string path = write("plain.yml", "a:\r\n  b: 1\r\n");
  struct stat before {};
  stat(path.c_str(), &before);
  convertTabs(path);
  struct stat after {};
  stat(path.c_str(), &after);
  EXPECT_EQ(read(path), "a:\r\n  b: 1\r\n");
  EXPECT_EQ(before.st_ino, after.st_ino);
}

// A file given by mistake is converted in memory only: it is read, or fails,
// as it would with its tabs converted, and stays as it was, byte for byte
// and inode for inode.
TEST_F(SettingsTest, TabsAreRepairedOnlyInAFileOfSettings) {
  struct Case {
    const char* name;
    std::string content;
    std::string outcome;  // the failure, or the reason of the note
    bool fails;
  };
  // A file is rewritten only if its top-level keys are all settings and directory or vesk is among
  // them; one foreign key such as targets is enough to prevent it. The second Makefile parses
  // because, once the tab is blanks, the command line simply continues the plain text value of
  // prog.
  const std::vector<Case> cases{
      {"a Makefile", "CC = gcc\nall: prog\nprog: main.o\n\t$(CC) -o prog main.o\n", "(line 2", true},
      {"a Makefile that reads as a map", "all: prog\nprog: main.o\n\t$(CC) -o prog main.o\n",
       "its top-level key 'all' is no setting", false},
      {"settings and a key that is none", "directory:\n\taddress: x\ntargets: [all]\n",
       "its top-level key 'targets' is no setting", false},
      {"settings keys without a directory or a server", "log_level: 5\nbehaviour:\n\troot_dir_in_vesk: x\n",
       "it holds neither 'directory' nor 'vesk'", false},
      {"a list", "- a\n-\tb\n", "must hold a map at the top level, not a list", true},
      {"only tabs", "\t\n\t\n", "is empty", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write("Makefile", c.content);
    // Taken after the write, since writing the content itself changes the time stamp.
    struct stat before {};
    stat(path.c_str(), &before);
    testing::internal::CaptureStderr();
    if (c.fails) {
      try {
        readConfig(path);
        ADD_FAILURE() << "read as settings";
      } catch (const YAMLFailure& e) {
        EXPECT_NE(std::string(e.what()).find("'" + path + "'"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.outcome), std::string::npos) << e.what();
      }
      // The conversion on its own must refuse the file just as the full read does.
      EXPECT_THROW(convertTabs(path), YAMLFailure);
    } else {
      // The note is checked straight after readConfig, which sets it. The separate convertTabs
      // call that follows must leave the file alone as well.
      EXPECT_TRUE(readConfig(path).isMap());
      EXPECT_EQ(configurationNote(), "The tabs of the configuration file '" + path +
                                         "' are converted for this run only, the file stays as it is: " +
                                         c.outcome + ".");
      convertTabs(path);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // This message accompanies a real rewrite, so its absence is part of the proof that none took
    // place.
    EXPECT_EQ(log.find("Replacing tabs in"), std::string::npos) << log;
    EXPECT_EQ(read(path), c.content);
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    // An in-place write of the same bytes would keep both inode and content; the modification time
    // is there to reveal it.
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  }
}

// A link planted in place of the configuration must not make the run rewrite
// the file it points to, nor replace the link.
TEST_F(SettingsTest, AConfigurationPathThatIsASymbolicLinkIsConvertedInMemoryOnly) {
  // This content would qualify for a rewrite by its keys, which leaves the link as the only reason
  // to convert in memory.
  const std::string content = "directory:\n\taddress: x\n";
  const std::string target = write("real.yml", content);
  const std::string link = dir + "/link.yml";
  std::filesystem::create_symlink(target, link);
  struct stat before {};
  stat(target.c_str(), &before);
  testing::internal::CaptureStderr();
  const Value document = readConfig(link);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(document.get("directory").get("address"), Value("x"));
  EXPECT_EQ(configurationNote(), "The tabs of the configuration file '" + link +
                                     "' are converted for this run only, the file stays as it is: it is a "
                                     "symbolic link.");
  // Renaming a new file onto the path would replace the link with a regular file, so the link and
  // its target are checked separately.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), target);
  EXPECT_EQ(read(target), content);
  struct stat after {};
  stat(target.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // Just the target and the link: a temporary file left behind would be a third entry.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
  // Nor does the rewrite itself go through a link.
  try {
    // Called directly, without the check on the way through readConfig, to show that the function
    // refuses a link by itself.
    replaceFileContents(link, "other", "configuration file");
    ADD_FAILURE() << "rewritten through the link";
  } catch (const OSFailure& e) {
    EXPECT_NE(std::string(e.what()).find("it is a symbolic link"), std::string::npos) << e.what();
  }
  EXPECT_EQ(read(target), content);
}

// Runs convertTabs as an unprivileged user in a child process; returns its
// exit status: 0 rewritten, 1 refused with an OSError, 2 anything else.
int convertTabsAs(uid_t uid, gid_t gid, const std::string& path) {
  // A separate process is needed because root cannot return to its privileges after setuid, and
  // the remaining tests would run as the other user.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group has to change first: once the user id is dropped, the process may no longer change
    // its group. Status 3 marks a failed switch, so it cannot pass for a refusal by convertTabs.
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(3);
    testing::internal::CaptureStderr();
    int status = 0;
    try {
      convertTabs(path);
    } catch (const OSFailure&) {
      status = 1;
    } catch (...) {
      status = 2;
    }
    testing::internal::GetCapturedStderr();
    // _exit skips exit handlers, static destructors and the flushing of buffers inherited from the
    // parent, so the child does not repeat the test program's own output or clean-up.
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which matches none of the exit statuses.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsTest, TabConversionNeedsAWritableFileAndFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const uid_t nobody = 65534;
  const gid_t nogroup = 65534;
  // The other user must be able to pass through the scratch folder; otherwise both cases would be
  // refused for the wrong reason.
  chmod(dir.c_str(), 0755);

  // A file the user may not write is refused and left as it was, although
  // its folder would take a temporary file.
  const std::string open = dir + "/open";
  mkdir(open.c_str(), 0777);
  // Repeats the mode because mkdir applies the umask, which commonly removes write permission for
  // others.
  chmod(open.c_str(), 0777);
  const std::string readOnly = open + "/read-only.yml";
  std::ofstream(readOnly) << "vesk:\n\tb: 1\n";
  chmod(readOnly.c_str(), 0444);
  EXPECT_EQ(convertTabsAs(nobody, nogroup, readOnly), 1);
  EXPECT_EQ(read(readOnly), "vesk:\n\tb: 1\n");

  // A writable file in a folder that takes no new file is refused too: an
  // in-place rewrite could leave half a configuration behind.
  const std::string closed = dir + "/closed";
  // Owned by root and writable by its owner only, so the other user cannot create a file in it.
  mkdir(closed.c_str(), 0755);
  const std::string writable = closed + "/writable.yml";
  std::ofstream(writable) << "vesk:\n\tb: 1\n";
  // Everyone may write the file itself, which leaves the folder as the only obstacle.
  chmod(writable.c_str(), 0666);
  EXPECT_EQ(convertTabsAs(nobody, nogroup, writable), 1);
  EXPECT_EQ(read(writable), "vesk:\n\tb: 1\n");
  // One entry means that the refused attempt left no temporary file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(closed), {}), 1);
}

TEST_F(SettingsTest, TabsAreConvertedBeforeTheFileIsParsed) {
  testing::internal::CaptureStderr();
  // YAML does not allow tabs as indentation, so this text parses only if the conversion comes
  // first. One tab becomes 4 blanks and two become 8, which keeps id below client.
  const Value t = build("log_level: 1\ndirectory:\n\taddress: x\nbehaviour: {}\nmapping:\n\tclient:\n\t\tid: cn\n");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(t["directory"]["address"].asString(), "x");
  EXPECT_EQ(t["mapping"]["client"]["id"].asString(), "cn");
}

// --- password files -------------------------------------------------------

TEST_F(SettingsTest, PasswordFiles) {
  struct Case {
    std::string fileContent;
    std::string passwordFileValue;  // empty: the written file's path
    std::string expectedPassword;
  };
  // White space is stripped from both ends of the file's content and kept inside it. A
  // passwordFile of '' or null names no file, so the password in the settings stays. The split
  // literals end a hex escape early: the c and e of cret are hex digits and would otherwise be
  // read as part of it.
  const std::vector<Case> cases{
      {"s3cret\n", "", "s3cret"},
      {"  s3 cret \r\n\n", "", "s3 cret"},
      // Unicode white space goes too (no-break space, em space, next line); inner ones stay.
      {"\xc2\xa0s3\xc2\xa0" "cret\xe2\x80\x83\xc2\x85\n", "", "s3\xc2\xa0" "cret"},
      {"\xc3\xa4pw\xc3\xa4\n", "", "\xc3\xa4pw\xc3\xa4"},
      {"ignored", "''", "from-file-setting"},
      {"ignored", "~", "from-file-setting"},
  };
  for (const auto& c : cases) {
    const std::string pw = write("pw.txt", c.fileContent);
    // The non-empty values are YAML source and go into the document unchanged, so '' arrives as an
    // empty text and ~ as null.
    const std::string ref = c.passwordFileValue.empty() ? pw : c.passwordFileValue;
    const Value t = build("directory:\n  password: from-file-setting\n  passwordFile: " + ref +
                          "\n  connection_options: {}\nbehaviour: {}\nvesk:\n  passwordFile: " + ref +
                          "\nmapping: {client: {}}\n");
    // The reference is removed in every case, also when it named no file.
    EXPECT_FALSE(t["directory"].contains("passwordFile"));
    EXPECT_FALSE(t["vesk"].contains("passwordFile"));
    // When a file is named, its content replaces the password set beside it.
    EXPECT_EQ(t["directory"]["password"].asString(), c.expectedPassword);
    // vesk has no password of its own here, so without a file the key must not appear at all.
    if (c.passwordFileValue.empty()) EXPECT_EQ(t["vesk"]["password"].asString(), c.expectedPassword);
    else EXPECT_FALSE(t["vesk"].contains("password"));
  }
}

// --- bad input ------------------------------------------------------------

TEST_F(SettingsTest, BadInputFailsClearly) {
  struct Case {
    const char* name;
    std::string path;  // relative to the scratch folder
    // The expected text of kind(), which tells the failures apart although they are all caught
    // through their common base.
    std::string kind;
    std::vector<std::string> fragments;
  };
  write("bad-utf8.yml", "a: 1\nb: \xc3\x28\n");
  write("syntax.yml", "a: 1\nb:\n  - x\n c: 2\n");
  write("two.yml", "a: 1\n---\nb: 2\n");
  write("empty.yml", "");
  write("comments.yml", "# nothing here\n");
  write("list.yml", "- a\n- b\n");
  write("no-mapping.yml", "directory: {}\nbehaviour: {}\n");
  write("bad-password.yml", "directory:\n  passwordFile: " + dir + "/absent.txt\nbehaviour: {}\nmapping: {client: {}}\n");
  // The byte ff never occurs in UTF-8. The readable part before it lets the loop check that
  // messages do not quote the password.
  write("bad-utf8-password.txt", "s3cr3t\xff\n");
  write("utf8-password.yml",
        "directory:\n  passwordFile: " + dir + "/bad-utf8-password.txt\nbehaviour: {}\nmapping: {client: {}}\n");
  std::filesystem::create_directory(dir + "/folder.yml");
  const std::vector<Case> cases{
      {"missing", "absent.yml", "OSError", {"absent.yml'", "No such file or directory"}},
      {"directory", "folder.yml", "OSError", {"folder.yml'", "Is a directory"}},
      {"invalid_utf8", "bad-utf8.yml", "UnicodeDecodeError", {"bad-utf8.yml'", "not valid UTF-8 (line 2)"}},
      {"syntax", "syntax.yml", "YAMLError", {"syntax.yml'", "line 4"}},
      {"two_documents", "two.yml", "YAMLError", {"two.yml'", "another document (line 2)"}},
      {"empty", "empty.yml", "YAMLError", {"empty.yml' is empty"}},
      {"only_comments", "comments.yml", "YAMLError", {"comments.yml' is empty"}},
      {"top_level_list", "list.yml", "YAMLError", {"list.yml' must hold a map at the top level, not a list"}},
      {"no_mapping", "no-mapping.yml", "KeyError", {"'mapping' is missing", "no-mapping.yml'"}},
      {"unreadable_password_file", "bad-password.yml", "OSError", {"password file", "absent.txt'"}},
      {"password_file_not_utf8", "utf8-password.yml", "UnicodeDecodeError", {"password file", "(line 1)"}},
  };
  for (const auto& c : cases) {
    try {
      // Calls buildSettings directly because the fixture's build would write a config.yml and use
      // that; here absent.yml must not exist and folder.yml must be a folder.
      buildSettings({"prog", "--config", dir + "/" + c.path}, lookup({}));
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const Failure& e) {
      EXPECT_EQ(std::string(e.kind()), c.kind) << c.name << ": " << e.what();
      for (const auto& f : c.fragments)
        EXPECT_NE(std::string(e.what()).find(f), std::string::npos) << c.name << ": " << e.what();
      // Checked for each case, so that a failure over a password file names the file and the line
      // but never its content.
      EXPECT_EQ(std::string(e.what()).find("s3cr3t"), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

}  // namespace
}  // namespace vdc
