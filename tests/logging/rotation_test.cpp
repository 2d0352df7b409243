/*
 * Drives RotatingFileHandler on real files, without a logger in between: when it rotates, how
 * copies move up, which paths it refuses, and what owner and mode its files get. Lines of six
 * bytes let each limit be worked out by hand. A write that would bring the file to the limit
 * rotates first, so the file stays below it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

namespace fs = std::filesystem;

void writeLines(RotatingFileHandler& h, int count) {
  for (int i = 0; i < count; ++i) {
    // The six bytes hold for counts up to 10, since "line10" would make seven. The limits in the
    // tests rely on this.
    auto r = LogRecord::make("root", WARNING, fmt::format("line{}", i), std::source_location::current());
    h.handle(r);  // "lineN\n": 6 bytes each
  }
}

TEST(Rotation, CopiesMoveUpAtTheSizeLimit) {
  const std::string path = scratchDir() + "/r.log";
  RotatingFileHandler h(path, 13, 2);
  h.setFormatter(std::make_shared<Formatter>("%(message)s"));
  // Two lines make 12 bytes; the third would reach 18 >= 13 and rotates first.
  writeLines(h, 7);
  // Rotations come before line2, line4 and line6. The third one pushes out the copy with line0 and
  // line1, as only two copies are kept.
  EXPECT_EQ(readFile(path), "line6\n");
  EXPECT_EQ(readFile(path + ".1"), "line4\nline5\n");
  EXPECT_EQ(readFile(path + ".2"), "line2\nline3\n");
  EXPECT_FALSE(fs::exists(path + ".3"));
}

// A run as root rotates a log that the service's user owns: the new file is
// that user's too, so the service's next run can still write it.
TEST(Rotation, ARootRunKeepsTheOwnerOfTheFileItReplaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  const std::string path = scratchDir() + "/r.log";
  { std::ofstream(path) << "the service's lines\n"; }
  // chown takes plain numbers, so no such account has to exist. User and group differ, so that
  // mixing them up would show.
  const uid_t serviceUser = 61234;
  const gid_t serviceGroup = 61235;
  ASSERT_EQ(::chown(path.c_str(), serviceUser, serviceGroup), 0);
  {
    // The file starts with 20 bytes. Three lines bring it to 38, and the fourth would reach 44 >=
    // 40, so there is one rotation: the copy is the original file and the other is newly made by
    // root.
    RotatingFileHandler h(path, 40, 1);
    h.setFormatter(std::make_shared<Formatter>("%(message)s"));
    writeLines(h, 6);
  }
  ASSERT_TRUE(fs::exists(path + ".1"));
  for (const std::string& file : {path, path + ".1"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, serviceUser) << file;
    EXPECT_EQ(st.st_gid, serviceGroup) << file;
  }
}

TEST(Rotation, ReachingTheLimitExactlyRotates) {
  const std::string path = scratchDir() + "/r.log";
  // After line0 the file has 6 bytes, and line1 would bring it to exactly 12.
  RotatingFileHandler h(path, 12, 1);
  h.setFormatter(std::make_shared<Formatter>("%(message)s"));
  writeLines(h, 2);
  EXPECT_EQ(readFile(path), "line1\n");
  EXPECT_EQ(readFile(path + ".1"), "line0\n");
}

TEST(Rotation, NoLimitOrNoCountMeansNoRotation) {
  for (auto [maxBytes, count] : {std::pair{0LL, 3LL}, std::pair{10LL, 0LL}}) {
    const std::string path = scratchDir() + "/r.log";
    RotatingFileHandler h(path, maxBytes, count);
    h.setFormatter(std::make_shared<Formatter>("%(message)s"));
    writeLines(h, 5);
    // All five lines stay in one file, 5 * 6 = 30 bytes, even with a limit of 10: a count of 0
    // switches the limit off unless the fourth constructor argument asks for it.
    EXPECT_EQ(fs::file_size(path), 30u);
    EXPECT_FALSE(fs::exists(path + ".1"));
  }
}

TEST(Rotation, WithoutCopiesToKeepTheFileIsEmptiedAtTheLimit) {
  const std::string path = scratchDir() + "/r.log";
  { std::ofstream(path) << "old content\n"; }
  // Asked to hold the limit without copies: 12 bytes there + 6 reach 18.
  RotatingFileHandler h(path, 18, 0, true);
  h.setFormatter(std::make_shared<Formatter>("%(message)s"));
  writeLines(h, 7);
  // 0 then 1, 2 (12 bytes, the next reaches 18), 3, 4, then 5, 6 after emptying.
  EXPECT_EQ(readFile(path), "line6\n");
  EXPECT_FALSE(fs::exists(path + ".1"));
  EXPECT_FALSE(fs::exists(path + ".0"));
}

// Planted at the log path by whoever may write the log folder.
TEST(LogFile, OnlyARegularFileIsOpened) {
  const std::string dir = scratchDir();
  const std::string victim = dir + "/passwd";
  { std::ofstream(victim) << "root:x:0:0\n"; }
  const std::string link = dir + "/link.log";
  fs::create_symlink(victim, link);
  const std::string dangling = dir + "/dangling.log";
  // Opening this path with creation allowed would make the missing target, which the last check of
  // the test rules out.
  fs::create_symlink(dir + "/nowhere", dangling);
  const std::string fifo = dir + "/fifo.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string fifoWithReader = dir + "/fifo-read.log";
  ASSERT_EQ(::mkfifo(fifoWithReader.c_str(), 0600), 0);
  // With a reader present, opening the FIFO for writing succeeds, so only a check of the file type
  // can refuse it. O_NONBLOCK lets this end open without waiting for a writer.
  const int reader = ::open(fifoWithReader.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {link, "it is a symbolic link"},
      {dangling, "it is a symbolic link"},
      {fifo, "it is not a regular file"},
      {fifoWithReader, "it is not a regular file"},
      {"/dev/null", "it is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    try {
      RotatingFileHandler h(c.path, 100, 1);
      ADD_FAILURE() << "opened";
    } catch (const OSFailure& e) {
      EXPECT_EQ(std::string(e.what()), "Refusing to log to '" + c.path + "': " + c.reason);
    }
    // Opening a FIFO for writing can wait for a reader, so the refusal also has to come promptly.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  ::close(reader);
  EXPECT_EQ(readFile(victim), "root:x:0:0\n");
  EXPECT_FALSE(fs::exists(dir + "/nowhere"));
}

TEST(LogFile, NewFilesAndRotatedCopiesAreNotReadableByAll) {
  // This mask alone would allow 0644, so the 0640 below has to come from the handler. The mask
  // belongs to the whole process and is put back afterwards.
  const mode_t previous = ::umask(022);
  const std::string path = scratchDir() + "/r.log";
  {
    // The third line forces a rotation, so both the first file and its replacement are checked.
    RotatingFileHandler h(path, 13, 1);
    h.setFormatter(std::make_shared<Formatter>("%(message)s"));
    writeLines(h, 3);
  }
  ::umask(previous);
  for (const std::string& file : {path, path + ".1"}) {
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 0777, 0640u) << file;
  }
}

TEST(Rotation, AppendsToAnExistingFileAndCountsItsSize) {
  const std::string path = scratchDir() + "/r.log";
  { std::ofstream(path) << "old content\n"; }
  RotatingFileHandler h(path, 18, 1);  // 12 bytes there + 6 reach the limit
  h.setFormatter(std::make_shared<Formatter>("%(message)s"));
  writeLines(h, 1);
  // Had the size been counted from zero, line0 would have made only 6 of 18 bytes and been
  // appended to the old content.
  EXPECT_EQ(readFile(path + ".1"), "old content\n");
  EXPECT_EQ(readFile(path), "line0\n");
}

}  // namespace
}  // namespace vdc::logging::test
