/*
 * Reads the LDIF text from the source tree and loads it into one slapd that later calls reuse.
 */
#include "school_directory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "support/shared_fixture.h"

namespace vdc::test {
namespace {

std::unique_ptr<SlapdFixture>& sharedSchoolDirectory = newSharedFixture<SlapdFixture>();

}  // namespace

std::string schoolLdif() {
  // A file that cannot be opened raises nothing here; the returned text is then empty.
  std::ifstream in(std::string(VDC_SOURCE_DIR) + "/tests/support/ldap/school.ldif");
  std::ostringstream ldif;
  ldif << in.rdbuf();
  return ldif.str();
}

SlapdFixture& schoolDirectory() {
  auto& slapd = sharedSchoolDirectory;
  if (!slapd) slapd = SlapdFixture::start(schoolLdif(), {.tls = false});
  return *slapd;
}

}  // namespace vdc::test
