// The deletion mode's handling of client paths over the directory in memory:
// what a real server adds (transport, rights, escapes) is in deletion_test.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/cli/deletion.h"
#include "support/memory_directory.h"

namespace vdc {
namespace {

const char* const kTree = R"(dn: ou=t,dc=example,dc=org
objectClass: organizationalUnit

dn: cn=pc01,ou=t,dc=example,dc=org
objectClass: computer
cn: pc01

dn: ou=elsewhere,ou=t,dc=example,dc=org
objectClass: referral
ref: ldap://other.example.org/ou=elsewhere,dc=other

dn: cn=pc02,ou=t,dc=example,dc=org
objectClass: computer
cn: pc02
)";

// A paged search hands on the reference with every search: it makes every
// name ambiguous, and as it names no entry, a path with containers ends the
// mode. The plain search leaves references out.
TEST(DeletionPaths, AReferenceAmongTheResultsOfAPagedSearchCounts) {
  for (const std::int64_t pageSize : {0, 5}) {
    SCOPED_TRACE(pageSize);
    test::MemoryDirectory directory(kTree);
    const ldap::DirectorySearch search{.searchBase = "ou=t,dc=example,dc=org", .pageSize = pageSize};
    const Value mapping = Value::map({{"client", Value::map({{"id", "cn"}})}});
    const auto run = [&] { deleteClientPaths(directory, search, settings::ComputerAttributes::fromMapping(mapping), {"pc01", "t/pc02"}, false); };
    if (pageSize == 0) {
      run();
      EXPECT_EQ(directory.deleted, (std::vector<std::string>{"cn=pc01,ou=t,dc=example,dc=org",
                                                             "cn=pc02,ou=t,dc=example,dc=org"}));
    } else {
      EXPECT_THROW(run(), KeyFailure);
      EXPECT_TRUE(directory.deleted.empty());
    }
    ASSERT_EQ(directory.searches.size(), 2u);
    EXPECT_EQ(directory.searches[1].filter, "(cn=pc02)");
  }
}

}  // namespace
}  // namespace vdc
