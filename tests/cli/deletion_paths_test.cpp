// The deletion mode's handling of client paths over the directory in memory:
// what a real server adds (transport, rights, escapes) is in deletion_test.
#include <gtest/gtest.h>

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

// A paged search hands on a reference with every search; it names no entry
// of this directory, so it is no match, with or without containers. The
// plain search leaves references out.
TEST(DeletionPaths, AReferenceAmongTheResultsIsNoMatch) {
  for (const std::int64_t pageSize : {0, 5}) {
    SCOPED_TRACE(pageSize);
    test::MemoryDirectory directory(kTree);
    const ldap::DirectorySearch search{.searchBase = "ou=t,dc=example,dc=org", .pageSize = pageSize};
    const Value mapping = Value::map({{"client", Value::map({{"id", "cn"}})}});
    deleteClientPaths(directory, search, vdc::settings::ComputerAttributes::fromMapping(mapping), {"pc01", "t/pc02"},
                      false);
    EXPECT_EQ(directory.deleted,
              (std::vector<std::string>{"cn=pc01,ou=t,dc=example,dc=org", "cn=pc02,ou=t,dc=example,dc=org"}));
    ASSERT_EQ(directory.searches.size(), 2u);
    EXPECT_EQ(directory.searches[1].filter, "(cn=pc02)");
  }
}

// Every search base is searched; an entry found below two overlapping ones is
// one entry, not a name that two entries share.
TEST(DeletionPaths, EveryBaseIsSearchedAndOverlapsCountOnce) {
  test::MemoryDirectory directory(std::string(kTree) + R"(
dn: ou=u,dc=example,dc=org
objectClass: organizationalUnit

dn: cn=pc03,ou=u,dc=example,dc=org
objectClass: computer
cn: pc03
)");
  const ldap::DirectorySearch search{.searchBase = "ou=t,dc=example,dc=org",
                                     .searchBases = {"ou=t,dc=example,dc=org", "dc=example,dc=org"}};
  const Value mapping = Value::map({{"client", Value::map({{"id", "cn"}})}});
  deleteClientPaths(directory, search, vdc::settings::ComputerAttributes::fromMapping(mapping), {"pc01", "pc03"},
                    false);
  EXPECT_EQ(directory.deleted,
            (std::vector<std::string>{"cn=pc01,ou=t,dc=example,dc=org", "cn=pc03,ou=u,dc=example,dc=org"}));
}

}  // namespace
}  // namespace vdc
