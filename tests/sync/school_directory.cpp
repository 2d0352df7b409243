/*
 * Keeps one slapd for the whole test program in a function-local static: the first call to
 * schoolDirectory() loads the LDIF and starts it, later calls return the same server.
 */
#include "school_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace vdc::test {
namespace {

std::unique_ptr<SlapdFixture>& sharedSchoolDirectory() {
  static std::unique_ptr<SlapdFixture> slapd;
  return slapd;
}

// Stops the server when the tests are over, before exit handlers run.
struct SchoolDirectoryEnvironment : ::testing::Environment {
  // A later schoolDirectory() call would start a new server, as the pointer is null again.
  void TearDown() override { sharedSchoolDirectory().reset(); }
};
// The test framework takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SchoolDirectoryEnvironment);

}  // namespace

std::string schoolLdif() {
  std::ifstream in(std::string(VDC_SOURCE_DIR) + "/tests/support/ldap/school.ldif");
  std::ostringstream ldif;
  ldif << in.rdbuf();
  return ldif.str();
}

SlapdFixture& schoolDirectory() {
  auto& slapd = sharedSchoolDirectory();
  if (!slapd) slapd = SlapdFixture::start(schoolLdif(), {.tls = false});
  return *slapd;
}

}  // namespace vdc::test
