// The run's scope: search bases read one after another, and exclusions,
// compared as names.
#include <gtest/gtest.h>

#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/scope.h"
#include "support/memory_directory.h"

namespace vdc::ldap {
namespace {

// Names as written, compared as the run compares them.
bool isAtOrBelow(std::string_view dn, std::string_view base) {
  return isAtOrBelowComparable(comparableDn(dn), comparableDn(base));
}

TEST(Scope, NamesAreComparedAsNamesNotAsTexts) {
  struct Case {
    const char* dn;
    const char* base;
    bool inside;
  };
  const Case cases[] = {
      {"cn=pc,ou=Lab,dc=example,dc=org", "ou=lab,dc=example,dc=org", true},
      {"cn=pc,ou=Lab,dc=example,dc=org", "OU=Lab, DC=example, DC=org", true},
      {"ou=Lab,dc=example,dc=org", "ou=Lab,dc=example,dc=org", true},
      {"cn=pc,ou=Lab2,dc=example,dc=org", "ou=Lab,dc=example,dc=org", false},
      {"cn=pc,ou=xLab,dc=example,dc=org", "ou=Lab,dc=example,dc=org", false},
      {"cn=a\\,ou=Lab,dc=example,dc=org", "ou=Lab,dc=example,dc=org", false},
      {"cn=pc,ou=A\\, B,dc=example,dc=org", "ou=a\\2c b,dc=example,dc=org", true},
      {"dc=org", "ou=Lab,dc=example,dc=org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dn) + " in " + c.base);
    EXPECT_EQ(isAtOrBelow(c.dn, c.base), c.inside);
  }
}

TEST(Scope, ExclusionsCountTheEntriesEachTakesOut) {
  Exclusions exclusions({"OU=Servers,dc=example,dc=org", "ou=old,ou=servers,dc=example,dc=org", "ou=none,dc=x"});
  for (const char* dn : {"cn=a,ou=servers,dc=example,dc=org", "cn=b,ou=old,ou=servers,dc=example,dc=org",
                         "cn=c,ou=lab,dc=example,dc=org"})
    exclusions.takesOut(dn);
  EXPECT_EQ(exclusions.describe(),
            "'OU=Servers,dc=example,dc=org' 2, 'ou=old,ou=servers,dc=example,dc=org' 0, 'ou=none,dc=x' 0");
  EXPECT_FALSE(Exclusions().takesOut("cn=a,dc=x"));
  // The units the group handlers ask about are no entries of the run.
  EXPECT_TRUE(exclusions.covers("cn=rooms,OU=old,ou=Servers,dc=example,dc=org"));
  EXPECT_FALSE(exclusions.covers("ou=lab,dc=example,dc=org"));
  EXPECT_EQ(exclusions.describe(),
            "'OU=Servers,dc=example,dc=org' 2, 'ou=old,ou=servers,dc=example,dc=org' 0, 'ou=none,dc=x' 0");
}

TEST(Scope, OverlappingBasesHandOnEachEntryOnce) {
  test::MemoryDirectory directory(R"(dn: ou=a,dc=example,dc=org
objectClass: organizationalUnit

dn: cn=in,ou=a,dc=example,dc=org
objectClass: computer
cn: in

dn: cn=out,dc=example,dc=org
objectClass: computer
cn: out
)");
  const auto attributes = settings::ComputerAttributes::fromMapping(Value::map({{"client", Value::map({{"id", "cn"}})}}));
  const auto dns = [&](std::vector<std::string> bases) {
    std::vector<std::string> out;
    for (const Element& element : readElementsOfBases(directory, bases, "(objectClass=computer)", attributes, "dn"))
      out.push_back(element.dn);
    return out;
  };
  using Dns = std::vector<std::string>;
  EXPECT_EQ(dns({"ou=a,dc=example,dc=org", "dc=example,dc=org"}), (Dns{"cn=in,ou=a,dc=example,dc=org", "cn=out,dc=example,dc=org"}));
  directory.searches.clear();
  // A base within an earlier one is not searched again.
  EXPECT_EQ(dns({"dc=example,dc=org", "OU=A,dc=example,dc=org"}), (Dns{"cn=in,ou=a,dc=example,dc=org", "cn=out,dc=example,dc=org"}));
  EXPECT_EQ(directory.searches.size(), 1u);
}

}  // namespace
}  // namespace vdc::ldap
