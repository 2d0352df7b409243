// Distinguished names taken apart by the RFC 4514 parser.
#include <gtest/gtest.h>

#include "directoryconnector/ldap/dn.h"

namespace vdc::ldap {
namespace {

struct DnCase {
  const char* dn;
  std::vector<std::string> texts;   // the components as written
  std::vector<std::string> values;  // their values, escapes resolved
};

TEST(DnComponents, SplitWhereTheParserSeparates) {
  const std::vector<DnCase> cases = {
      {"CN=PC01,OU=Außenstelle\\, Spandau,DC=example,DC=test",
       {"CN=PC01", "OU=Außenstelle\\, Spandau", "DC=example", "DC=test"},
       {"PC01", "Außenstelle, Spandau", "example", "test"}},
      {"cn=a\\2Cb,ou=r\\+s", {"cn=a\\2Cb", "ou=r\\+s"}, {"a,b", "r+s"}},
      // Blanks after the commas stay in the written text, as before.
      {"cn=pc01, ou=room", {"cn=pc01", " ou=room"}, {"pc01", "room"}},
      // One component with two values.
      {"cn=x+uid=3,ou=Räume", {"cn=x+uid=3", "ou=Räume"}, {"x", "Räume"}},
      {"cn=a\\\\,dc=x", {"cn=a\\\\", "dc=x"}, {"a\\", "x"}},
      // Not a name: split at the commas and at the first "=", as ever.
      {"PC01", {"PC01"}, {"PC01"}},
      {"uid=a=b,x,y", {"uid=a=b", "x", "y"}, {"a=b", "x", "y"}},
      {"", {}, {}},
  };
  for (const DnCase& c : cases) {
    SCOPED_TRACE(c.dn);
    std::vector<std::string> texts, values;
    for (const Rdn& rdn : dnComponents(c.dn)) {
      texts.push_back(rdn.text);
      values.push_back(rdn.value);
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(values, c.values);
  }
}

TEST(DnComponents, TheNameAboveKeepsTheWrittenForm) {
  const auto components = dnComponents("CN=PC01,OU=Raum1,OU=Außenstelle\\, Spandau,DC=example,DC=test");
  EXPECT_EQ(dnFrom(components, 1), "OU=Raum1,OU=Außenstelle\\, Spandau,DC=example,DC=test");
  EXPECT_EQ(dnFrom(components, 2), "OU=Außenstelle\\, Spandau,DC=example,DC=test");
  EXPECT_EQ(dnFrom(components, 5), "");
  EXPECT_EQ(dnFrom(dnComponents("cn=a, ou=b, dc=c"), 1), " ou=b, dc=c");
}

TEST(ComparableDn, OneFormForEveryWayOfWritingAName) {
  EXPECT_EQ(comparableDn("OU=Außenstelle\\, Spandau,DC=Example"), comparableDn("ou=außenstelle\\2C spandau, dc=example"));
  EXPECT_NE(comparableDn("OU=a,DC=x"), comparableDn("OU=b,DC=x"));
  EXPECT_EQ(comparableDn("no name"), "no name");
}

}  // namespace
}  // namespace vdc::ldap
