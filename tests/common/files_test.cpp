// The file helpers: who could change what a path names, and reads that a
// FIFO or a link planted at the path cannot steer or hold.
#include "common/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/paths.h"

namespace vdc::files {
namespace {

constexpr uid_t kNobody = 65534;

struct UntrustedEntryTest : ::testing::Test {
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "judging owners needs files of root and of another user";
  }
  std::string dir = test::makeTempDir("vdc-files");

  std::string make(const std::string& name, mode_t mode, uid_t owner = 0, bool folder = false) const {
    const std::string path = dir + "/" + name;
    if (folder) ::mkdir(path.c_str(), 0700);
    else std::ofstream(path) << "text";
    ::chmod(path.c_str(), mode);
    EXPECT_EQ(::lchown(path.c_str(), owner, 0), 0);
    return path;
  }
  std::string link(const std::string& name, const std::string& target, uid_t owner = 0) const {
    const std::string path = dir + "/" + name;
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(::lchown(path.c_str(), owner, 0), 0);
    return path;
  }
};

TEST_F(UntrustedEntryTest, NamesTheFirstEntryThatAnotherUserCouldChange) {
  make("ok", 0644);
  make("open", 0666);
  make("grouped", 0664);
  make("theirs", 0644, kNobody);
  make("wide", 0777, 0, true);
  make("wide/file", 0644);
  make("team", 0770, 0, true);
  make("team/file", 0644);
  make("sticky", 01777, 0, true);
  make("sticky/root", 0644);
  make("sticky/theirs", 0644, kNobody);
  link("sticky/their-link", dir + "/ok", kNobody);
  link("sticky/root-link", dir + "/ok");
  link("to-wide", dir + "/wide");
  link("relative", "wide/../ok");

  struct Case {
    std::string path;
    Writers rule;
    std::optional<std::string> named;  // none: trusted
  };
  const std::vector<Case> cases = {
      {dir + "/ok", Writers::RootOnly, std::nullopt},
      {dir + "/open", Writers::RootOnly, dir + "/open"},
      {dir + "/grouped", Writers::RootOnly, dir + "/grouped"},
      {dir + "/grouped", Writers::RootAndGroup, dir + "/grouped"},  // only folders may be the group's
      {dir + "/theirs", Writers::RootOnly, dir + "/theirs"},
      {dir + "/wide/file", Writers::RootOnly, dir + "/wide"},
      {dir + "/team/file", Writers::RootOnly, dir + "/team"},
      {dir + "/team", Writers::RootAndGroup, std::nullopt},
      {dir + "/sticky/root", Writers::RootOnly, std::nullopt},
      {dir + "/sticky/theirs", Writers::RootOnly, dir + "/sticky/theirs"},
      {dir + "/sticky/their-link", Writers::RootOnly, dir + "/sticky/their-link"},
      {dir + "/sticky/root-link", Writers::RootOnly, std::nullopt},
      // A link is followed: the folders on the way to its target count too.
      {dir + "/to-wide/file", Writers::RootOnly, dir + "/wide"},
      {dir + "/relative", Writers::RootOnly, dir + "/wide"},
      // Nothing below a missing entry is judged; the read that follows fails.
      {dir + "/missing/file", Writers::RootOnly, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = untrustedEntry(c.path, c.rule);
    EXPECT_EQ(found ? std::optional<std::string>(found->path) : std::nullopt, c.named) << c.path;
  }
  const auto open = untrustedEntry(dir + "/open", Writers::RootOnly);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->owner, 0u);
  EXPECT_EQ(open->mode, 0666u);
}

// systemd keeps the service's log folder, owned by its dynamic user, below
// /var/log/private (root's, mode 0700) and links /var/log/vesk to it: no
// other user reaches that folder by its path, so a root run may log there.
TEST_F(UntrustedEntryTest, AFolderOfAnotherUserBelowAFolderOnlyRootMayEnterPasses) {
  make("log", 0755, 0, true);
  make("log/private", 0700, 0, true);
  make("log/private/vesk", 0750, kNobody, true);
  make("log/private/vesk/theirs", 0644, kNobody);
  make("log/private/wide", 0777, 0, true);
  link("log/vesk", "private/vesk");
  make("open", 0755, 0, true);
  make("open/vesk", 0750, kNobody, true);
  struct Case {
    std::string path;
    std::optional<std::string> named;
  };
  const std::vector<Case> cases = {
      {dir + "/log/vesk/directory-connector.log", std::nullopt},
      {dir + "/log/private/vesk", std::nullopt},
      {dir + "/log/vesk", std::nullopt},
      // Its files are judged as anywhere, and so are root's open folders.
      {dir + "/log/vesk/theirs", dir + "/log/private/vesk/theirs"},
      {dir + "/log/private/wide/x", dir + "/log/private/wide"},
      // A folder that others may enter on the way is no such fence.
      {dir + "/open/vesk/x", dir + "/open/vesk"},
  };
  // The scratch folder itself is root's 0700: judged from a folder others may enter.
  ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
  for (const Case& c : cases) {
    const auto found = untrustedEntry(c.path, Writers::RootAndGroup);
    EXPECT_EQ(found ? std::optional<std::string>(found->path) : std::nullopt, c.named) << c.path;
  }
}

TEST_F(UntrustedEntryTest, ARelativePathIsJudgedFromTheWorkingFolderUp) {
  make("wide", 0777, 0, true);
  make("wide/file", 0644);
  char* before = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir((dir + "/wide").c_str()), 0);
  const auto found = untrustedEntry("file", Writers::RootOnly);
  ASSERT_EQ(::chdir(before), 0);
  std::free(before);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, dir + "/wide");
}

TEST(ReadRegularFile, ReadsOnlyARegularFileAndNeverWaitsOnAFifo) {
  const std::string dir = test::makeTempDir("vdc-files");
  std::ofstream(dir + "/plain") << "figures";
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir + "/plain").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(readRegularFile(dir + "/plain", 1024), std::optional<std::string>("figures"));
  EXPECT_EQ(readRegularFile(dir + "/plain", 3), std::optional<std::string>("fig"));
  EXPECT_EQ(readRegularFile(dir + "/fifo", 1024), std::nullopt);
  EXPECT_EQ(readRegularFile(dir + "/link", 1024), std::nullopt);
  EXPECT_EQ(readRegularFile(dir, 1024), std::nullopt);
  EXPECT_EQ(readRegularFile(dir + "/missing", 1024), std::nullopt);
}

}  // namespace
}  // namespace vdc::files
