// The state file's text and the fingerprint of the settings.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/failures.h"
#include "directoryconnector/incremental/state.h"
#include "support/paths.h"

namespace vdc::incremental {
namespace {

// A settings tree as the fingerprint takes it, built anew at each call so that a case can change
// its copy without touching the others.
Value tree() {
  return Value::map(
      {{"directory", Value::map({{"address", "ldaps://dc1"},
                                 {"user", "reader"},
                                 {"password", "secret"},
                                 {"search_base", "dc=example,dc=org"},
                                 {"search_query_computers", "(objectClass=computer)"},
                                 {"connection_options", Value::map({{"paged_search_limit", 500}})},
                                 {"incremental", true}})},
       {"vesk", Value::map({{"address", "https://vesk"}, {"password", "vesk-secret"}})},
       {"behaviour", Value::map({{"root_dir_in_vesk", "clients"}, {"write_changes_to_vesk", true}})},
       {"mapping", Value::map({{"client", Value::map({{"id", "dNSHostName"}})}})}});
}

// A copy of tree() with one key set, replaced or added: "exclude" and "group_handling", for
// instance, are not in the tree. The branch must be there already, because the result of find() is
// used without a check.
Value with(const char* branch, const char* key, Value value) {
  Value t = tree();
  t.mutableMap().find(branch)->mutableMap().set(key, std::move(value));
  return t;
}

// The fingerprint decides whether a stored state still fits the settings. A key wrongly left out
// would let a delta build on a read made under other rules; one wrongly included would force
// needless full reads, for example after a new password.
TEST(Fingerprint, ChangesWithWhatDecidesTheReadAndNotWithTheRest) {
  const std::string base = fingerprint(tree());
  struct Case {
    const char* name;
    Value tree;
    bool changes;
  };
  // The last column says whether the fingerprint must differ from the base. The cases with false
  // change how the program signs in, pages, schedules or writes, not which entries belong to the
  // read or what they map to.
  const Case cases[] = {
      {"address", with("directory", "address", "ldaps://dc2"), true},
      {"bind name", with("directory", "user", "other"), true},
      {"search base", with("directory", "search_base", "ou=x,dc=example,dc=org"), true},
      {"filter", with("directory", "search_query_computers", "(cn=*)"), true},
      {"exclusions", with("directory", "exclude", Value::list({"ou=old,dc=example,dc=org"})), true},
      {"root group", with("behaviour", "root_dir_in_vesk", "other"), true},
      {"strategy", with("behaviour", "group_handling", "ucsatschool"), true},
      {"mapping", with("mapping", "groupName", Value::map({{"a", "b"}})), true},
      {"server", with("vesk", "address", "https://other"), true},
      {"directory password", with("directory", "password", "changed"), false},
      {"server password", with("vesk", "password", "changed"), false},
      {"paging", with("directory", "connection_options", Value::newMap()), false},
      {"full reads", with("directory", "full_read_every", 6), false},
      {"writing", with("behaviour", "write_changes_to_vesk", false), false},
      {"brake", with("behaviour", "max_absent_clients", "5%"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(fingerprint(c.tree) != base, c.changes) << c.name;
}

TEST(StateText, ReadsBackWhatItWroteAndRefusesADuplicateAnchor) {
  SyncState state;
  state.fingerprint = "f";
  state.identity = "dsServiceName CN=NTDS Settings,CN=DC1, invocationId x";
  state.tracking = "uSNChanged";
  state.mark = "4711";
  state.lastFullRead = 1800000000;
  // The anchor has characters of base64, and the DN has a backslash, quotes and a letter outside
  // ASCII, so the text is right only if it is escaped on writing and restored on reading.
  state.entries["b64/guid=="] = {"CN=Außenstelle\\, \"Spandau\",DC=example", "pc1.example.org"};
  // An entry without a client id has to come back with an empty one and must not be dropped.
  state.entries["other"] = {"cn=pc2", ""};
  const SyncState back = parseState(stateText(state));
  EXPECT_EQ(back.identity, state.identity);
  EXPECT_EQ(back.mark, "4711");
  EXPECT_EQ(back.lastFullRead, 1800000000);
  ASSERT_EQ(back.entries.size(), 2u);
  EXPECT_EQ(back.entries.at("b64/guid==").dn, "CN=Außenstelle\\, \"Spandau\",DC=example");
  EXPECT_EQ(back.entries.at("other").clientId, "");

  std::string twice = stateText(state);
  const std::size_t other = twice.find("[\"other\"");
  twice.replace(other, 7, "[\"b64/guid==\"");
  EXPECT_THROW(parseState(twice), ValueFailure);
}

// What a run says of a state file it cannot use: the cause, so that the
// operator can tell a file of the wrong kind from one of another user's.
TEST(LoadState, NamesWhyAFileCannotBeUsed) {
  const std::string dir = test::makeTempDir("vdc-state");
  SyncState state;
  state.fingerprint = "f";
  saveState(dir + "/state.json", state);
  // The good file comes first, so that the problems found below are due to the kind of file or its
  // rights and not to its content.
  EXPECT_TRUE(loadState(dir + "/state.json").state.has_value());
  // A missing file has a flag of its own and not just a problem text, because a first run is no
  // reason to warn.
  EXPECT_TRUE(loadState(dir + "/missing.json").missing);
  std::filesystem::create_directory(dir + "/folder");
  EXPECT_EQ(loadState(dir + "/folder").problem, "it is a folder, not a regular file");
  // The link points to the good state file, so it is refused for being a link and not for what it
  // leads to.
  std::filesystem::create_symlink(dir + "/state.json", dir + "/link");
  EXPECT_EQ(loadState(dir + "/link").problem, "it is a symbolic link, not a regular file");
  // Only root can change to another user, and root itself is not stopped by file modes; under
  // other users this part is left out.
  if (::geteuid() == 0) {
    // As the cron set-up's own user, a root run's file of mode 0600.
    ::chmod((dir + "/state.json").c_str(), 0600);
    // The rights are dropped in a child process, since a process that has given up root cannot
    // take it back and the test still needs it.
    const pid_t child = ::fork();
    if (child == 0) {
      // The group goes first, because after setuid() the process may no longer change it. Status 2
      // means that the change of user failed, 1 that the problem text was another one. _exit()
      // keeps the child from running the exit handlers of the test program.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(loadState(dir + "/state.json").problem == "it cannot be read: Permission denied" ? 0 : 1);
    }
    // If waitpid() fails, -1 stays in place, which WIFEXITED does not take for a normal exit.
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "in a folder of mode 0700";
    ::chmod(dir.c_str(), 0755);
    // With the folder now open to all, the mode of the file itself is what denies the reading;
    // before, the folder already did. Both must give the same text, and neither may pass for a
    // missing file.
    const pid_t second = ::fork();
    if (second == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      ::_exit(loadState(dir + "/state.json").problem == "it cannot be read: Permission denied" ? 0 : 1);
    }
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a file of mode 0600";
  }
}

}  // namespace
}  // namespace vdc::incremental
