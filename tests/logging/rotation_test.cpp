#include <gtest/gtest.h>

#include <filesystem>

#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

namespace fs = std::filesystem;

void writeLines(RotatingFileHandler& h, int count) {
  for (int i = 0; i < count; ++i) {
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
  EXPECT_EQ(readFile(path), "line6\n");
  EXPECT_EQ(readFile(path + ".1"), "line4\nline5\n");
  EXPECT_EQ(readFile(path + ".2"), "line2\nline3\n");
  EXPECT_FALSE(fs::exists(path + ".3"));
}

TEST(Rotation, ReachingTheLimitExactlyRotates) {
  const std::string path = scratchDir() + "/r.log";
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
    EXPECT_EQ(fs::file_size(path), 30u);
    EXPECT_FALSE(fs::exists(path + ".1"));
  }
}

TEST(Rotation, AppendsToAnExistingFileAndCountsItsSize) {
  const std::string path = scratchDir() + "/r.log";
  { std::ofstream(path) << "old content\n"; }
  RotatingFileHandler h(path, 18, 1);  // 12 bytes there + 6 reach the limit
  h.setFormatter(std::make_shared<Formatter>("%(message)s"));
  writeLines(h, 1);
  EXPECT_EQ(readFile(path + ".1"), "old content\n");
  EXPECT_EQ(readFile(path), "line0\n");
}

}  // namespace
}  // namespace vdc::logging::test
