// The run report's files: the JSON document, the metrics as a real Prometheus
// parser reads them, the last success carried over, the atomic replacement.
#include <gtest/gtest.h>

#include "common/version.h"
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/failures.h"
#include "common/json.h"
#include "common/logging/secrets.h"
#include "directoryconnector/report/report_files.h"
#include "support/background_program.h"
#include "support/metrics_parser.h"
#include "support/paths.h"

namespace vdc::report {
namespace {

// The iteration order of a folder is unspecified, so the names are sorted to let the tests compare
// them with a fixed list. Names with a leading dot are included, so a hidden temporary file left
// behind would show up too.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// All six arguments are plain longs, so the compiler catches no swap: the order is created,
// updated, group, removed, other, refused. The fourth one lands in `unassigned`, which the report
// writes as assignments_removed.
vesk::ActionTally tally(long created, long updated, long group, long removed, long other, long refused) {
  vesk::ActionTally t;
  t.created = created;
  t.updated = updated;
  t.groupActions = group;
  t.unassigned = removed;
  t.other = other;
  t.refused = refused;
  return t;
}

// A run ends in one of two ways here: with the exception that stopped it, through end(), or with
// the status its mode returned, through endWithStatus(). Each row gives one of them, and outcome,
// status and failure kind must follow from it.
TEST(RunReportEnd, TheOutcomeAndStatusFollowHowTheRunEnded) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    int returned;  // the status the run mode returned, when `failure` is null
    bool cleanupSkipped;
    const char* outcome;
    int status;
    const char* failureKind;  // null: no failure member
  };
  // Status 1 alone does not settle the outcome. With a skipped clean-up it gives "clean-up
  // skipped" and a failure of kind CleanupSkipped; without one it gives "failed" and no failure
  // member. An interruption also ends with 1 and has no failure member, while an exception of an
  // unrelated type is reported under the general kind "Exception".
  const Case cases[] = {
      {"returned", nullptr, 0, false, "finished", 0, nullptr},
      {"brake", nullptr, 1, true, "clean-up skipped", 1, "CleanupSkipped"},
      {"entries without an id", nullptr, 1, false, "failed", 1, nullptr},
      {"changes pending", nullptr, kChangesPendingStatus, false, "finished", kChangesPendingStatus, nullptr},
      {"interrupted", std::make_exception_ptr(Interrupted()), 0, false, "interrupted", 1, nullptr},
      {"failure", std::make_exception_ptr(OSFailure("no server")), 0, false, "failed", 1, "OSError"},
      {"other exception", std::make_exception_ptr(std::runtime_error("odd")), 0, false, "failed", 1, "Exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport report("synchronisation");
    // The skip is recorded before the run ends, because the outcome checked below has to reflect
    // both the skip and the returned status.
    if (c.cleanupSkipped) report.cleanupSkipped("3 of 3 clients are absent");
    if (c.failure)
      report.end(c.failure);
    else
      report.endWithStatus(c.returned);
    // The names are C strings, so their characters are compared; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(outcomeName(report.outcome()), c.outcome);
    EXPECT_EQ(report.status(), c.status);
    // Success hangs on the status and not on the outcome: a run that ends as "finished" with a
    // status other than 0 has not succeeded.
    EXPECT_EQ(report.succeeded(), c.status == 0);
    // This must be an ASSERT, as the next check reads through the optional, which is only allowed
    // when it holds a failure.
    ASSERT_EQ(report.failure().has_value(), c.failureKind != nullptr);
    if (c.failureKind) {
      EXPECT_EQ(report.failure()->kind, c.failureKind);
    }
  }
}

TEST(ReportJson, HoldsEveryMemberInOrderWithoutSecretsAndStaysJsonForAnyBytes) {
  // The secret is registered before the first text enters the report, so the test holds whether a
  // text is masked when it is recorded or when the JSON is written.
  logging::secret_filter().add_secrets("hunter2-secret");
  RunReport report("dry run");
  report.addPhase("clients", tally(4, 1, 8, 0, 2, 1));
  report.addPhase("empty groups", tally(0, 0, 1, 0, 0, 0));
  // 105 refusals are five more than the list is expected to show. Only the first has a target and
  // an awkward message, with a byte that is not valid UTF-8 and a secret; the others have an empty
  // target. The space after \xff is needed too, since a hex escape takes in every hex digit that
  // follows it.
  for (int i = 0; i < 105; ++i)
    report.addRefused({"host_createVeskClient", i == 0 ? "client 'pc1'" : "",
                       i == 0 ? "Call to vesk failed: bad \xff value hunter2-secret" : "refused"});
  // The line break in the message has to be escaped in the JSON, and the parser must give it back
  // unchanged further down.
  report.end(std::make_exception_ptr(OSFailure("the server quoted hunter2-secret\nin two lines")));
  const std::string text = reportJson(report);
  // The search covers the whole text, so a secret in a member that is not looked at separately
  // below would be found as well.
  EXPECT_EQ(text.find("hunter2-secret"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("}\n"));

  const Value json = parseJson(text);
  std::vector<std::string> members;
  // The names are collected in the order in which the map yields them, which must be the order of
  // the document, so moving a member fails the test just as dropping or adding one does.
  for (const auto& [key, unused] : json.asMap()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"program", "version", "mode", "started", "finished", "duration_seconds",
                                               "status", "outcome", "failure", "directory", "server", "phases",
                                               "refused"}));
  EXPECT_EQ(json["program"], Value("run-vesk-directory-connector"));
  EXPECT_EQ(json["mode"], Value("dry run"));
  // regex_match has to cover the whole text, so the time must be in whole seconds with a Z at the
  // end; a fraction or an offset such as +00:00 would fail.
  EXPECT_TRUE(std::regex_match(json["started"].asString(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << json["started"].asString();
  EXPECT_EQ(json["status"], Value(1));
  EXPECT_EQ(json["outcome"], Value("failed"));
  EXPECT_EQ(json["failure"]["kind"], Value("OSError"));
  EXPECT_EQ(json["failure"]["message"], Value("the server quoted ***secret***\nin two lines"));
  // Comparing the quoted text of the whole list also checks the order of the members. The counts
  // come from the tallies alone: "clients" shows 1 refused although 105 refusals were added one by
  // one.
  EXPECT_EQ(json["phases"].quotedText(),
            "[{'name': 'clients', 'clients_created': 4, 'clients_updated': 1, 'group_actions': 8, "
            "'assignments_removed': 0, 'other_actions': 2, 'refused': 1}, {'name': 'empty groups', "
            "'clients_created': 0, 'clients_updated': 0, 'group_actions': 1, 'assignments_removed': 0, "
            "'other_actions': 0, 'refused': 0}]");
  // The list stops at 100; the phases count them all.
  ASSERT_EQ(json["refused"].asList().size(), kListedRefusals);
  EXPECT_EQ(json["refused"][0]["method"], Value("host_createVeskClient"));
  EXPECT_EQ(json["refused"][0]["target"], Value("client 'pc1'"));
  // The lone byte 0xFF has become EF BF BD, the UTF-8 form of the replacement character U+FFFD,
  // while the text around it is kept and the secret is masked.
  EXPECT_EQ(json["refused"][0]["message"], Value("Call to vesk failed: bad \xEF\xBF\xBD value ***secret***"));
  // An empty target is written as null, not as an empty text.
  EXPECT_TRUE(json["refused"][1]["target"].isNull());
  // The filter is shared by the process, so a secret left in it would mask the same text in later
  // tests.
  logging::secret_filter().remove_secrets("hunter2-secret");
}

TEST(MetricsText, ARealParserReadsEveryFamilyAsAGaugeWithHelp) {
  RunReport report("synchronisation");
  report.addPhase("clients", tally(4, 1, 8, 0, 0, 2));
  // Quotes and backslashes must be escaped in a label value. The parser undoes the escaping, which
  // is why the last check of this test looks the phase up under its plain name.
  report.addPhase("odd \"phase\" \\ name", tally(0, 0, 0, 3, 0, 0));
  report.end(nullptr);
  // 1000.0 is the earlier success handed to the writer. It differs clearly from the present time,
  // so the check below shows whether it was replaced.
  const Value families = test::parseMetrics(metricsText(report, 1000.0));
  // The loop below needs a list, so the test stops here if the parser returned something else.
  ASSERT_TRUE(families.isList());
  std::vector<std::string> names;
  for (const Value& family : families.asList()) {
    names.push_back(family["name"].asString());
    EXPECT_EQ(family["type"], Value("gauge")) << family["name"].asString();
    EXPECT_FALSE(family["documentation"].asString().empty()) << family["name"].asString();
  }
  // The list is exact, in order and complete: a new family has to be added here. The family for
  // excluded entries is missing because this run excludes nothing.
  EXPECT_EQ(names, (std::vector<std::string>{"vdc_run_last_timestamp_seconds", "vdc_run_last_success_timestamp_seconds",
                                             "vdc_run_duration_seconds", "vdc_run_status", "vdc_run_info",
                                             "vdc_directory_entries", "vdc_server_requests", "vdc_actions"}));
  // The expected value is the report's own finishing time in seconds since the epoch, so the test
  // does not depend on when it runs. The comparisons allow a millisecond for rounding in the
  // written text.
  const double finished = std::chrono::duration<double>(report.finished().time_since_epoch()).count();
  EXPECT_NEAR(*test::sampleValue(families, "vdc_run_last_timestamp_seconds"), finished, 0.001);
  // This run succeeded: the earlier success is replaced.
  EXPECT_NEAR(*test::sampleValue(families, "vdc_run_last_success_timestamp_seconds"), finished, 0.001);
  // The optional is compared directly with the number, so a missing sample fails the check too,
  // instead of being read as 0.
  EXPECT_EQ(test::sampleValue(families, "vdc_run_status"), 0.0);
  EXPECT_EQ(test::sampleValue(families, "vdc_run_info",
                              Value::map({{"mode", "synchronisation"}, {"outcome", "finished"}, {"version", VERSION}})),
            1.0);
  EXPECT_EQ(test::sampleValue(families, "vdc_actions", Value::map({{"phase", "clients"}, {"kind", "group_actions"}})),
            8.0);
  EXPECT_EQ(test::sampleValue(families, "vdc_actions", Value::map({{"phase", "clients"}, {"kind", "refused"}})), 2.0);
  EXPECT_EQ(test::sampleValue(families, "vdc_actions",
                              Value::map({{"phase", "odd \"phase\" \\ name"}, {"kind", "assignments_removed"}})),
            3.0);
}

// The failed run must not put its own finishing time into the success metric. It writes the
// earlier success if one is given, and 0 if there is none, so the sample is there in both cases.
TEST(MetricsText, ARunThatDidNotSucceedKeepsTheLastSuccessOrZero) {
  RunReport report("synchronisation");
  report.end(std::make_exception_ptr(OSFailure("no server")));
  // The fraction .5 has an exact binary form, so the value can be compared for equality after the
  // trip through the text.
  EXPECT_EQ(test::sampleValue(test::parseMetrics(metricsText(report, 1714000000.5)),
                              "vdc_run_last_success_timestamp_seconds"),
            1714000000.5);
  EXPECT_EQ(test::sampleValue(test::parseMetrics(metricsText(report, std::nullopt)),
                              "vdc_run_last_success_timestamp_seconds"),
            0.0);
  EXPECT_EQ(test::sampleValue(test::parseMetrics(metricsText(report, std::nullopt)), "vdc_run_status"), 1.0);
}

TEST(LastSuccessIn, FindsTheUnlabelledSampleAndRefusesAnythingElse) {
  // In the second row the HELP line is passed over, a tab ends the name, and 12 is the value; the
  // 1714 after it is the optional timestamp of the format and is ignored. Windows line ends and a
  // missing last newline are accepted. A longer name with the same beginning, a label, a comment
  // line, NaN, a negative number or letters after the digits give no value.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"vdc_run_last_success_timestamp_seconds 1714000000.250\n", 1714000000.25},
      {"# HELP vdc_run_last_success_timestamp_seconds x\nvdc_run_last_success_timestamp_seconds\t12 1714\n", 12},
      {"vdc_run_status 1\r\nvdc_run_last_success_timestamp_seconds 7\r\n", 7},
      {"vdc_run_last_success_timestamp_seconds 5", 5},
      {"", std::nullopt},
      {"vdc_run_last_success_timestamp_seconds\n", std::nullopt},
      {"vdc_run_last_success_timestamp_seconds NaN\n", std::nullopt},
      {"vdc_run_last_success_timestamp_seconds -3\n", std::nullopt},
      {"vdc_run_last_success_timestamp_seconds 12abc\n", std::nullopt},
      {"vdc_run_last_success_timestamp_seconds_total 5\n", std::nullopt},
      {"vdc_run_last_success_timestamp_seconds{a=\"b\"} 5\n", std::nullopt},
      {"# vdc_run_last_success_timestamp_seconds 5\n", std::nullopt},
      {"\x00\xff garbage \n{}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lastSuccessIn(text), expected);
  }
}

// The first call creates the file and the second replaces it. Finding report.json alone in the
// folder afterwards shows that neither call left a temporary file beside it.
TEST(ReplaceFile, WritesAndReplacesLeavingNoTemporaryFile) {
  const std::string dir = test::makeTempDir("vdc-report");
  const std::string path = dir + "/report.json";
  replaceFile(path, "first\n");
  EXPECT_EQ(test::readFile(path), "first\n");
  replaceFile(path, "second, longer\n");
  EXPECT_EQ(test::readFile(path), "second, longer\n");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"report.json"});
}

TEST(ReplaceFile, ANewFileGetsItsModeWhateverTheUmaskAndAReplacedOneKeepsItsOwn) {
  const std::string dir = test::makeTempDir("vdc-report");
  // st_mode also holds the file type; the mask 07777 leaves just the permission bits, with setuid,
  // setgid and sticky among them.
  const auto modeOf = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  // A mode that is merely passed to open() loses the bits of the umask: under 077, 0644 would
  // become 0600. The modes expected below are the same for each of the three umasks.
  for (const mode_t umask : {mode_t{000}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(umask);
    // The loop variable hides the function of the same name, hence the `::`. The umask belongs to
    // the whole process, so the old one is kept and put back at the end of the round.
    const mode_t before = ::umask(umask);
    // The umask in the name, in decimal (022 gives 18), makes both paths new in each round; an
    // existing file would keep the mode of the round before.
    const std::string report = dir + "/report-" + std::to_string(umask) + ".json";
    const std::string metrics = dir + "/metrics-" + std::to_string(umask) + ".prom";
    replaceFile(report, "{}\n");
    replaceFile(metrics, "x 1\n", 0644);
    // The report was written without a mode argument, so this is the default, 0640; the metrics
    // file asked for 0644.
    EXPECT_EQ(modeOf(report), 0640u);
    EXPECT_EQ(modeOf(metrics), 0644u);
    ::chmod(report.c_str(), 0600);
    // The file now has 0600, and the replacement must keep it rather than return to the default of
    // 0640.
    replaceFile(report, "{}\n");
    EXPECT_EQ(modeOf(report), 0600u);
    ::umask(before);
  }
}

// `--report-file /dev/null` run as root must not put a plain file in the place
// of the device, nor a link to one: only a regular file is replaced.
TEST(ReplaceFile, ADeviceAPipeOrALinkAtThePathStaysAsItIs) {
  const std::string dir = test::makeTempDir("vdc-report");
  std::ofstream(dir + "/target") << "target\n";
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir + "/target", dir + "/link");
  // The link leads to a device, yet the expected message speaks of a symbolic link: the path
  // itself is judged, not what it points to.
  std::filesystem::create_symlink("/dev/null", dir + "/null-link");
  std::vector<std::pair<std::string, std::string>> cases = {
      {dir + "/pipe", "a named pipe"}, {dir + "/link", "a symbolic link"}, {dir + "/null-link", "a symbolic link"}};
  // Making a device node needs root and can be refused even then, so the case is added only when
  // mknod succeeded. On Linux, major 1 and minor 3 are the null device.
  if (::geteuid() == 0 && ::mknod((dir + "/null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    cases.emplace_back(dir + "/null", "a character device");
  for (const auto& [path, kind] : cases) {
    SCOPED_TRACE(path);
    struct stat before {};
    // lstat looks at the link itself; stat would follow it and miss that the link had been
    // replaced.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    try {
      replaceFile(path, "{}\n");
      ADD_FAILURE() << "replaced";
    } catch (const OSFailure& e) {
      EXPECT_EQ(std::string(e.what()), "'" + path + "' is " + kind +
                                           ", not a regular file; it is left as it is. Give the path of a regular "
                                           "file, which the next run reads back, or \"\" for none");
    }
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The same inode shows that the object was not swapped for a new one, and the same mode, which
    // includes the type bits, that it is still of the same kind.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
  // The text behind the link is unchanged, so nothing was written through it either.
  EXPECT_EQ(test::readFile(dir + "/target"), "target\n");
  std::vector<std::string> names = namesIn(dir);
  // The device node exists only when mknod worked, so its name is taken out and one expected list
  // serves both cases.
  std::erase(names, std::string("null"));
  EXPECT_EQ(names, (std::vector<std::string>{"link", "null-link", "pipe", "target"})) << "no temporary file left";
}

// A root run by hand leaves the report to the user of the scheduled runs,
// who reads it back next time (the last success, the entry-drop guard).
TEST(ReplaceFile, AReplacedFileKeepsItsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const std::string dir = test::makeTempDir("vdc-report");
  const std::string path = dir + "/report.json";
  replaceFile(path, "{}\n");
  // The owner is changed between the two writes. The second one runs as root, so a new file
  // renamed into place would belong to root unless the old owner and group were carried over to
  // it.
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  replaceFile(path, "{\"again\": true}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(test::readFile(path), "{\"again\": true}\n");
}

// Each message must contain the given part; the first one goes on with a reason that is not
// compared. The three paths stand for a missing parent folder, a folder that is already there, and
// a path ending in a slash, which has no file name.
TEST(ReplaceFile, AFailureNamesThePathAndLeavesNothingBehind) {
  const std::string dir = test::makeTempDir("vdc-report");
  std::filesystem::create_directory(dir + "/taken");
  std::ofstream(dir + "/taken/inside") << "x";
  const std::pair<std::string, std::string> cases[] = {
      {dir + "/missing/report.json", "cannot create a temporary file in '" + dir + "/missing': "},
      {dir + "/taken", "'" + dir + "/taken' is a folder, not a regular file; it is left as it is"},
      {dir + "/", "names a folder, not a file"},
  };
  for (const auto& [path, message] : cases) {
    SCOPED_TRACE(path);
    try {
      replaceFile(path, "text");
      ADD_FAILURE() << "written";
    } catch (const OSFailure& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
    // The missing folder has not been created on the way, and no temporary file is left in the
    // parent.
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"taken"});
  }
}

}  // namespace
}  // namespace vdc::report

namespace vdc::report {
namespace {

Generator<ldap::Element> threeEntries() {
  // Built before co_yield: g++ 12 fails on string literals inside one.
  for (int i = 0; i < 3; ++i) {
    // Only the name is set, since the report is used here just to count the entries: pc0, pc1 and
    // pc2.
    ldap::Element entry{.dn = "cn=pc" + std::to_string(i) + ",dc=x"};
    co_yield std::move(entry);
  }
}

// The guard against a sudden drop of entries compares with the last
// successful full synchronisation, which every later report carries on.
TEST(LastSuccess, ReportsCarryTheLastSuccessfulSynchronisationOn) {
  RunReport good("synchronisation");
  // countElements passes the entries through and counts them as they are drawn, so the loop has to
  // run to the end even though it does nothing with them.
  for (const ldap::Element& e : good.countElements(threeEntries())) (void)e;
  good.end(nullptr);
  // The success is read back from the JSON text, just as a later run would get it, so writer and
  // reader are tested together.
  const std::optional<LastSuccess> fromGood = lastSuccessInReport(reportJson(good));
  ASSERT_TRUE(fromGood);
  EXPECT_EQ(fromGood->entries, 3);

  // A failed run, a dry run and a check are no last success; their reports carry the last one on.
  for (const char* mode : {"synchronisation", "dry run", "directory check"}) {
    SCOPED_TRACE(mode);
    RunReport other(mode);
    other.setLastSuccess(fromGood);
    // Only the synchronisation is made to fail. The dry run and the directory check end well, so
    // it is their mode that keeps them from counting as a last success.
    other.end(std::string(mode) == "synchronisation" ? std::make_exception_ptr(OSFailure("down")) : nullptr);
    const std::string json = reportJson(other);
    EXPECT_NE(json.find("\"last_success\""), std::string::npos) << json;
    const std::optional<LastSuccess> carried = lastSuccessInReport(json);
    ASSERT_TRUE(carried);
    EXPECT_EQ(carried->entries, 3);
    // The time must be that of the good run, not the finishing time of the report that carries it
    // on.
    EXPECT_EQ(carried->finished, fromGood->finished);
  }
  // A successful synchronisation's report is its own last success, without the member.
  EXPECT_EQ(reportJson(good).find("\"last_success\""), std::string::npos);
  // No text, text that is not JSON, JSON that is not a map, and a map without the other members
  // give no last success, and none of them may throw.
  for (const char* text : {"", "not json", "[]", "{\"mode\": \"synchronisation\"}"})
    EXPECT_FALSE(lastSuccessInReport(text)) << text;
}

TEST(ReportExtras, OverridesAndExclusionsAreListedOnlyWhenThere) {
  RunReport plain("synchronisation");
  plain.end(nullptr);
  const std::string bare = reportJson(plain);
  for (const char* member : {"overridden", "excluded", "last_success"})
    EXPECT_EQ(bare.find(member), std::string::npos) << member;
  // The search is for the bare word, so a HELP or TYPE line for a family without samples would
  // fail as well.
  EXPECT_EQ(metricsText(plain, std::nullopt).find("excluded"), std::string::npos);

  RunReport report("synchronisation");
  report.setOverridden({{"behaviour.max_absent_clients", "100%"}});
  report.exclusions() = ldap::Exclusions({"ou=Servers,dc=x"});
  // The entry is spelled OU=servers and the exclusion ou=Servers; they match regardless of case.
  // The call also counts the entry, hence the 1 below, while the report shows the DN as it was
  // configured.
  report.exclusions().takesOut("cn=a,OU=servers,dc=x");
  report.end(nullptr);
  const Value json = parseJson(reportJson(report));
  EXPECT_EQ(json["overridden"].quotedText(), "[{'setting': 'behaviour.max_absent_clients', 'value': '100%'}]");
  EXPECT_EQ(json["directory"]["excluded"].quotedText(), "[{'dn': 'ou=Servers,dc=x', 'entries': 1}]");
  EXPECT_NE(metricsText(report, std::nullopt).find("vdc_directory_excluded_entries{exclusion=\"ou=Servers,dc=x\"} 1\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vdc::report
