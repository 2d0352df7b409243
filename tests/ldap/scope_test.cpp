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

// A DN list written in [...] without quotes reaches the run split at every
// comma: its last piece leaves out a whole base. Such an exclusion, and
// exclusions that leave out every base, are refused before anything is read;
// one base of several may be excluded, which keeps its clients as they are.
TEST(Scope, AnExclusionThatLeavesOutAWholeScopeIsRefused) {
  const std::string split =
      "it would leave out every entry of that base. YAML splits a list written in [...] at every comma, also inside "
      "a DN: quote each DN there (exclude: ['ou=Servers,dc=example,dc=org']) or write the list as lines starting "
      "with '- '.";
  struct Case {
    std::vector<std::string> exclude;
    std::vector<std::string> bases;
    std::string refused;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {{"ou=Servers", "ou=School1", "dc=example", "dc=org"},
       {"ou=School1,dc=example,dc=org"},
       "'directory -> exclude' in the configuration file 'x.yml' holds 'dc=org', which is above the search base "
       "'ou=School1,dc=example,dc=org': " + split},
      {{"ou=a", "dc=example", "dc=org"},
       {"ou=School1,dc=example,dc=org", "ou=School2,dc=example,dc=org"},
       "'directory -> exclude' in the configuration file 'x.yml' holds 'dc=org', which is above the search base "
       "'ou=School1,dc=example,dc=org': " + split},
      {{"OU=School1, DC=Example,dc=org"},
       {"ou=school1,dc=example,dc=org"},
       "'directory -> exclude' in the configuration file 'x.yml' leaves out every search base "
       "('ou=school1,dc=example,dc=org'): nothing would be read. Remove the exclusion, or quote each DN in a [...] "
       "list."},
      {{""},
       {"dc=example,dc=org"},
       "'directory -> exclude' in the configuration file 'x.yml' leaves out every search base ('dc=example,dc=org'): "
       "nothing would be read. Remove the exclusion, or quote each DN in a [...] list."},
      // One school of several kept as it is, by its base or by a unit above it.
      {{"ou=Servers,ou=School2,dc=example,dc=org", "ou=School2,dc=example,dc=org"},
       {"ou=School1,dc=example,dc=org", "ou=School2,dc=example,dc=org"},
       ""},
      {{"ou=North,dc=example,dc=org"}, {"ou=School1,ou=North,dc=example,dc=org", "ou=School2,dc=example,dc=org"}, ""},
      {{"ou=Servers,ou=School1,dc=example,dc=org", "ou=elsewhere,dc=other"}, {"ou=School1,dc=example,dc=org"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exclude.front());
    try {
      checkExclusions(c.exclude, c.bases, "the configuration file 'x.yml'");
      EXPECT_EQ(c.refused, "") << "accepted";
    } catch (const ValueFailure& e) {
      EXPECT_EQ(std::string(e.what()), c.refused);
    }
  }
}

// `search_base: [ou=a,dc=x, ou=b,dc=x]` searches 'ou=a' first, which does not
// exist: the failure says why the base was cut.
TEST(Scope, AMissingBaseOfOneComponentInAListNamesTheSplit) {
  test::MemoryDirectory directory("dn: cn=pc,ou=a,dc=example,dc=org\nobjectClass: computer\ncn: pc\n");
  const auto attributes = settings::ComputerAttributes::fromMapping(Value::map({{"client", Value::map({{"id", "cn"}})}}));
  const auto failure = [&](std::vector<std::string> bases) {
    try {
      for (const Element& element : readElementsOfBases(directory, bases, "(objectClass=computer)", attributes, "dn"))
        (void)element;
    } catch (const DirectoryFailure& e) {
      EXPECT_EQ(e.code(), NO_SUCH_OBJECT);
      return std::string(e.what());
    }
    return std::string();
  };
  const std::string hint = "YAML splits a list written in [...] at every comma";
  const std::string split = failure({"ou=a", "dc=example", "dc=org", "ou=b", "dc=example", "dc=org"});
  EXPECT_NE(split.find("'directory -> search_base' lists 'ou=a' as a base of its own: " + hint +
                       ", also inside a DN; quote each DN there or write the list as lines starting with '- '."),
            std::string::npos)
      << split;
  // One base, or a missing base of several components, is no split.
  EXPECT_EQ(failure({"ou=a"}).find(hint), std::string::npos);
  const std::string missing = failure({"ou=a,dc=example,dc=org", "ou=b,dc=example,dc=org"});
  EXPECT_NE(missing.find("noSuchObject"), std::string::npos) << missing;
  EXPECT_EQ(missing.find(hint), std::string::npos) << missing;
}

}  // namespace
}  // namespace vdc::ldap
