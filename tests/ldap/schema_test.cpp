// Attribute type names as a directory's schema entry writes them, and the
// whole list read from a real slapd.
#include <gtest/gtest.h>

#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/schema.h"
#include "ldap/test_directory.h"
#include "support/slapd_fixture.h"

namespace vdc::ldap {
namespace {

TEST(AttributeTypeNames, TheNamesOfOneDescription) {
  struct Case {
    const char* description;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {"( 2.5.4.13 NAME 'description' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15{1024} )",
       {"description"}},
      {"( 2.5.4.3 NAME ( 'cn' 'commonName' ) DESC 'RFC4519: common name(s)' SUP name )", {"cn", "commonName"}},
      // The word inside a quoted text is no keyword.
      {"( 1.2.3 DESC 'has a NAME in it' NAME 'real' )", {"real"}},
      {"( 1.2.840.113556.1.4.619 NAME 'dNSHostName' SYNTAX '1.3.6.1.4.1.1466.115.121.1.15' SINGLE-VALUE )",
       {"dNSHostName"}},
      {"( 1.2.3 SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 )", {}},
      {"( 1.2.3 NAME 'unterminated )", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(attributeTypeNames(c.description), c.names) << c.description;
}

TEST(AttributeTypeNames, ReadFromTheDirectoryInLowerCase) {
  auto connection = test::connectReader();
  const auto names = readAttributeTypeNames(*connection);
  ASSERT_TRUE(names.has_value());
  for (const char* name : {"cn", "commonname", "description", "macaddress", "dnshostname", "onetimepassword"})
    EXPECT_TRUE(names->contains(name)) << name;
  EXPECT_FALSE(names->contains("descripton"));
}

}  // namespace
}  // namespace vdc::ldap
