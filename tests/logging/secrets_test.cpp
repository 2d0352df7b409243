/*
 * Runs log messages through the fixture's logger and compares the masked text that comes out, or
 * calls the secret filter and the percent encoder directly. Secrets are registered with the filter
 * first and logged afterwards, and the expected lines show what was replaced. The later tests
 * cover removal, the minimum length, formatter wrapping and a handler level that shows secrets.
 */
#include <gtest/gtest.h>

#include "common/failures.h"
#include "logging_test_support.h"

namespace vdc::logging::test {
namespace {

class Secrets : public LoggingTest {};

TEST_F(Secrets, RegisteredSecretsAreMaskedInEveryForm) {
  addStringHandler(NOTSET);
  // The five characters of "short" are below the minimum length in force here, so row three stays
  // readable. "pass word" is also masked as pass%20word.
  secret_filter().add_secrets("pass word", "short", "", "geheim123", "p/ssw~rd");
  struct Row {
    const char* message;
    const char* line;
  };
  const Row rows[] = {
      {"bind with pass word", "bind with ***secret***"},
      {"url http://h/?pw=pass%20word&x", "url http://h/?pw=***secret***&x"},
      {"too short to register: short", "too short to register: short"},
      {"geheim123 twice geheim123", "***secret*** twice ***secret***"},
      {"slash kept: p/ssw~rd", "slash kept: ***secret***"},
  };
  for (const Row& row : rows) logger().warning("{}", row.message);
  std::string expected;
  for (const Row& row : rows) expected += std::string(row.line) + "\n";
  EXPECT_EQ(out.str(), expected);
}

TEST_F(Secrets, ASecretInAnEscapedArgumentIsMaskedToo) {
  addStringHandler(NOTSET);
  // The {:r} form prints the tab as an escape, so the filter has to know that spelling too; the
  // quotes stay outside the mask.
  secret_filter().add_secrets("tab\tsecret");
  logger().warning("{} and {:r}", "tab\tsecret", Value("tab\tsecret"));
  EXPECT_EQ(out.str(), "***secret*** and '***secret***'\n");
}

TEST_F(Secrets, PercentEncoding) {
  EXPECT_EQ(percentEncode("a b"), "a%20b");
  EXPECT_EQ(percentEncode("A-z_0.9~/"), "A-z_0.9~/");
  EXPECT_EQ(percentEncode("ä&="), "%C3%A4%26%3D");
}

TEST_F(Secrets, RemovingKeepsTheEncodedForm) {
  addStringHandler(NOTSET);
  secret_filter().add_secrets("pass word");
  // Removal takes out just the text given, and a text that was not registered raises nothing.
  secret_filter().remove_secrets("pass word", "never registered");
  logger().warning("pass word / pass%20word");
  EXPECT_EQ(out.str(), "pass word / ***secret***\n");
}

TEST_F(Secrets, NonTextFailsAfterTheTextsBeforeIt) {
  EXPECT_THROW(secret_filter().add_secrets(std::vector<Value>{Value("first-secret"), Value(1234567)}), TypeFailure);
  EXPECT_EQ(secret_filter().secrets(), (std::vector<std::string>{"first-secret"}));
  // The minimum is inclusive: at 3, the three characters of "abc" are masked.
  secret_filter().set_min_length(3);
  secret_filter().add_secrets("abc");
  EXPECT_EQ(secret_filter().mask("abc!"), "***secret***!");
}

TEST_F(Secrets, AddingWrapsTheRootHandlersFormatters) {
  auto handler = std::make_shared<StreamHandler>(out);
  handler->setFormatter(std::make_shared<Formatter>("%(message)s"));
  logger().addHandler(handler);
  auto bare = std::make_shared<StreamHandler>(out);
  logger().addHandler(bare);
  secret_filter().add_secrets("topsecret");
  EXPECT_TRUE(std::dynamic_pointer_cast<ContextSecretFormatter>(handler->formatter()));
  EXPECT_EQ(bare->formatter(), nullptr);
}

TEST_F(Secrets, HandlersAtSecretLevelShowSecretsInTheClear) {
  const std::string dir = scratchDir("vdc-secrets");
  std::ostringstream err;
  logging_config({.stderr_level = LOG_WARNING, .log_file = dir + "/clear.log", .file_level = LOG_SECRET,
                  .stderr_file = StderrTarget(&err)});
  secret_filter().add_secrets("hunter2hunter2");
  logger().warning("password hunter2hunter2");
  EXPECT_NE(readFile(dir + "/clear.log").find("password hunter2hunter2"), std::string::npos);
  EXPECT_NE(err.str().find("password ***secret***"), std::string::npos) << err.str();
  // Looking for half of the secret also catches a mask that covers it partly.
  EXPECT_EQ(err.str().find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace vdc::logging::test
