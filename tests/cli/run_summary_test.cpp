// The run summary's count of directory entries.
#include <gtest/gtest.h>

#include "directoryconnector/cli/run_summary.h"
#include "support/values.h"

namespace vdc {
namespace {

// Search references (continuation references of Active Directory, say) pass
// on to the conversion but are no entries.
TEST(RunSummary, CountsTheEntriesThatPassButNoReferences) {
  RunSummary summary(true, false);
  const std::vector<Value> elements{
      Value::map({{"dn", "cn=pc1,dc=example,dc=org"}}),
      Value::map({{"type", "searchResRef"}, {"uri", Value::list({Value("ldap://other/dc=example,dc=org")})}}),
      Value::map({{"dn", "cn=pc2,dc=example,dc=org"}})};
  auto directory = [&]() -> Generator<ldap::Element> {
    for (const Value& element : elements) co_yield test::element(element);
  };
  int passed = 0;
  for (const ldap::Element& element : summary.countEntries(directory())) {
    EXPECT_EQ(element.isReference, passed == 1);
    ++passed;
  }
  EXPECT_EQ(passed, 3);
  EXPECT_EQ(summary.closingLine(false).rfind("Run summary: directory entries read 2, clients created 0, ", 0), 0u)
      << summary.closingLine(false);
}

}  // namespace
}  // namespace vdc
