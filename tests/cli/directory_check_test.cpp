// The directory check's report of client ids that several entries give, over
// elements in memory (the check against slapd is in tests/integration).
#include <gtest/gtest.h>

#include "directoryconnector/cli/directory_check.h"
#include "log_capture.h"
#include "streams.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

Value computer(const std::string& dn, const std::string& cn) {
  return Value::map({{"dn", dn}, {"cn", Value::list({Value(cn)})}, {"type", "searchResEntry"}});
}

struct Outcome {
  int status = -1;
  Lines errors;
};

Outcome check(std::vector<Value> elements, const ldap::Exclusions* exclusions = nullptr) {
  test::LogCapture log;
  Generator<ldap::Element> stream = test::elementsOf(std::move(elements));
  Outcome out;
  out.status = checkConnectionToDirectory(stream, {}, "cn", exclusions);
  out.errors = log.linesWith("ERROR ");
  return out;
}

TEST(DirectoryCheckIds, EachRepeatedIdIsOneErrorNamingItsEntries) {
  std::vector<Value> elements = {computer("CN=solo,DC=x,DC=y", "solo"),
                                 // A name with two dots is taken whole: the same id as PC1 in x.y.
                                 computer("CN=PC1,OU=a,DC=x,DC=y", "PC1"), computer("CN=other,DC=x,DC=y", "pc1.X.y")};
  for (int i = 1; i <= 7; ++i)
    elements.push_back(computer("CN=lab" + std::to_string(i) + ",OU=lab,DC=x,DC=y", "lab"));
  // The same name in another domain is another id.
  elements.push_back(computer("CN=solo,DC=z,DC=y", "solo"));
  const Outcome out = check(elements);
  EXPECT_EQ(out.status, 1);
  EXPECT_EQ(out.errors,
            (Lines{"ERROR The client id 'pc1.x.y' comes from 2 entries (ids are lower-cased), and a run ends at the "
                   "second of them: 'CN=PC1,OU=a,DC=x,DC=y'; 'CN=other,DC=x,DC=y'. Remove or disable the stale "
                   "one, or leave it out with directory.exclude.",
                   "ERROR The client id 'lab.x.y' comes from 7 entries (ids are lower-cased), and a run ends at the "
                   "second of them; the first 5: 'CN=lab1,OU=lab,DC=x,DC=y'; 'CN=lab2,OU=lab,DC=x,DC=y'; "
                   "'CN=lab3,OU=lab,DC=x,DC=y'; 'CN=lab4,OU=lab,DC=x,DC=y'; 'CN=lab5,OU=lab,DC=x,DC=y'. Remove or "
                   "disable the stale ones, or leave them out with directory.exclude."}));
}

TEST(DirectoryCheckIds, AnEntryLeftOutByDirectoryExcludeRepeatsNoId) {
  ldap::Exclusions exclusions({"ou=retired,dc=x,dc=y"});
  const Outcome out = check({computer("CN=pc,OU=Retired,DC=x,DC=y", "pc"), computer("CN=pc,OU=lab,DC=x,DC=y", "pc"),
                             computer("CN=pc2,OU=lab,DC=x,DC=y", "pc2")},
                            &exclusions);
  EXPECT_EQ(out.status, 0);
  EXPECT_EQ(out.errors, Lines{});
}

}  // namespace
}  // namespace vdc
