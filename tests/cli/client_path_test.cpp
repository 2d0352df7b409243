// Client paths and the match of their containers against a DN.
#include <gtest/gtest.h>

#include "directoryconnector/cli/client_path.h"

namespace vdc {
namespace {

using Pieces = std::vector<std::string>;

TEST(ClientPathTest, TheLastPieceIsTheHostName) {
  const ClientPath nested = splitClientPath("school1/room1/pc01");
  EXPECT_EQ(nested.hostname, "pc01");
  EXPECT_EQ(nested.containers, (Pieces{"school1", "room1"}));
  const ClientPath bare = splitClientPath("pc01");
  EXPECT_EQ(bare.hostname, "pc01");
  EXPECT_TRUE(bare.containers.empty());
}

TEST(ClientPathTest, ContainersMatchTheValuesDirectlyAboveTheEntryExactly) {
  struct Case {
    std::string dn;
    Pieces containers;
    bool matches;
  };
  const std::string dn = "cn=pc01,ou=room1,ou=school1,dc=example,dc=org";
  const std::vector<Case> cases{
      {dn, {}, true},
      {dn, {"room1"}, true},
      {dn, {"school1", "room1"}, true},
      {dn, {"example", "school1", "room1"}, true},
      {dn, {"room1", "school1"}, false},   // innermost last
      {dn, {"school2", "room1"}, false},
      {dn, {"Room1"}, false},              // case counts
      {dn, {"school1"}, false},            // only what is directly above
      {"cn=pc01,ou=room1", {"x", "room1"}, false},  // more containers than the DN has
      // The name is parsed: an escaped comma belongs to its value, in either form.
      {"cn=pc01,ou=a\\,b,ou=c", {"b"}, false},
      {"cn=pc01,ou=a\\,b,ou=c", {"a\\"}, false},
      {"cn=pc01,ou=a\\,b,ou=c", {"c", "a,b"}, true},
      {"cn=pc01,ou=a\\2Cb,ou=c", {"c", "a,b"}, true},
      {"CN=PC01,OU=Raum1,OU=Außenstelle\\, Spandau,DC=x", {"Außenstelle, Spandau", "Raum1"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(containersMatch(c.dn, c.containers), c.matches) << c.dn;
}

}  // namespace
}  // namespace vdc
