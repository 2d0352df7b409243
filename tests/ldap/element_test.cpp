// Elements from search results, the attribute list, the search filter and the
// masking of secrets; no server needed.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/search.h"
#include "support/values.h"

namespace vdc::ldap {
namespace {

using test::texts;


// Each row pairs a search result with the element it must turn into. The members of `attributes`,
// or of `entry_attributes` in a plain entry, move up to the top level and the nested map goes
// away. A member already at the top keeps its value only if that value counts as true.
TEST(ConvertElementToDict, FlatteningRule) {
  struct Case {
    std::string name;
    Value result;
    Value element;
  };
  // Worked through: `cn: []` and `n: 0` beside the attributes `cn: [a]` and `n: [1]` give `cn:
  // [a]` and `n: [1]`, in the places the empty members had. With `one: 1` the attribute value `a`
  // is dropped instead. The `entry_dn` of a plain entry comes out as `dn`, and null stays null.
  const std::vector<Case> cases = {
      {"paged entry",
       Value::map({{"dn", "cn=a,dc=x"},
                   {"attributes", Value::map({{"cn", texts({"a"})}, {"description", texts({"d1", "d2"})}})},
                   {"type", "searchResEntry"}}),
       Value::map({{"dn", "cn=a,dc=x"},
                   {"type", "searchResEntry"},
                   {"cn", texts({"a"})},
                   {"description", texts({"d1", "d2"})}})},
      {"a set top-level member keeps its value",
       Value::map({{"dn", "cn=a,dc=x"},
                   {"attributes", Value::map({{"dn", texts({"cn=other"})}, {"type", texts({"t"})}})},
                   {"type", "searchResEntry"}}),
       Value::map({{"dn", "cn=a,dc=x"}, {"type", "searchResEntry"}})},
      {"false top-level members are overwritten in place",
       Value::map({{"cn", Value::newList()},
                   {"n", 0},
                   {"f", false},
                   {"e", ""},
                   {"z", Value()},
                   {"attributes", Value::map({{"cn", texts({"a"})},
                                              {"n", texts({"1"})},
                                              {"f", texts({"2"})},
                                              {"e", texts({"3"})},
                                              {"z", texts({"4"})}})}}),
       Value::map({{"cn", texts({"a"})},
                   {"n", texts({"1"})},
                   {"f", texts({"2"})},
                   {"e", texts({"3"})},
                   {"z", texts({"4"})}})},
      {"true top-level members stay",
       Value::map({{"one", 1}, {"yes", true}, {"text", "x"}, {"list", texts({"v"})},
                   {"attributes", Value::map({{"one", texts({"a"})},
                                              {"yes", texts({"b"})},
                                              {"text", texts({"c"})},
                                              {"list", texts({"d"})}})}}),
       Value::map({{"one", 1}, {"yes", true}, {"text", "x"}, {"list", texts({"v"})}})},
      {"reference", Value::map({{"type", "searchResRef"}, {"uri", texts({"ldap://other/dc=y"})}}),
       Value::map({{"type", "searchResRef"}, {"uri", texts({"ldap://other/dc=y"})}})},
      {"attributes that are no map are dropped",
       Value::map({{"dn", "cn=a"}, {"attributes", texts({"cn"})}, {"type", "searchResEntry"}}),
       Value::map({{"dn", "cn=a"}, {"type", "searchResEntry"}})},
      {"empty attributes", Value::map({{"dn", "cn=a"}, {"attributes", Value::newMap()}}),
       Value::map({{"dn", "cn=a"}})},
      {"plain search entry",
       Value::map({{"entry_dn", "cn=a,dc=x"},
                   {"entry_attributes", Value::map({{"cn", texts({"a"})}, {"objectClass", texts({"computer"})}})}}),
       Value::map({{"dn", "cn=a,dc=x"}, {"cn", texts({"a"})}, {"objectClass", texts({"computer"})}})},
      {"no map", Value(), Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The copy has to be independent. If it shared its content with `c.result`, a change made in
    // place would show up on both sides and the last comparison would still hold.
    const Value before = c.result.clone();
    const Value element = convertElementToDict(c.result, {});
    EXPECT_EQ(element.quotedText(), c.element.quotedText());  // the quoted form shows the member order too
    EXPECT_EQ(c.result, before) << "the search result itself must stay as delivered";
  }
}

TEST(EntryDn, ReadsBothKindsOfEntry) {
  EXPECT_EQ(entryDn(Value::map({{"dn", "cn=a"}, {"attributes", Value::newMap()}, {"type", "searchResEntry"}})),
            Value("cn=a"));
  // A plain search names the member `entry_dn`, a paged one `dn`. `entryDn` reads either, so its
  // callers need not know which search ran.
  EXPECT_EQ(entryDn(Value::map({{"entry_dn", "cn=b"}, {"entry_attributes", Value::newMap()}})), Value("cn=b"));
  // A reference has neither member and gives null, so code that wants the DN as a string must sort
  // references out first.
  EXPECT_TRUE(entryDn(Value::map({{"type", "searchResRef"}, {"uri", Value::newList()}})).isNull());
  EXPECT_TRUE(isPlainEntry(Value::map({{"entry_dn", "cn=b"}, {"entry_attributes", Value::newMap()}})));
  EXPECT_FALSE(isPlainEntry(Value::map({{"dn", "cn=a"}, {"type", "searchResEntry"}})));
}

TEST(GetAdAttributes, MappedNamesAndDepotAddress) {
  // Seven client entries, but `notes` is empty and `ipAddress` is null, so they name no attribute.
  // Five names remain, and the depot address makes six.
  Value mapping = Value::map({
      {"client", Value::map({{"id", "cn"},
                             {"description", "description"},
                             {"notes", ""},
                             {"hardwareAddress", "macAddress"},
                             {"ipAddress", Value()},
                             {"inventoryNumber", "inventoryNumber"},
                             {"oneTimePassword", "oneTimePassword"}})},
      {"depot", Value::map({{"address_attribute", "ipHostNumber"}})},
  });
  EXPECT_EQ(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(mapping)), (std::set<std::string>{"cn", "description", "macAddress", "inventoryNumber",
                                                            "oneTimePassword", "ipHostNumber"}));

  // With `ipAddress` null, `ipHostNumber` can come only from the depot, so an empty depot address
  // must take it out of the set. The settings are built anew from the mapping after each change.
  mapping.mutableMap().set("depot", Value::map({{"address_attribute", ""}}));
  EXPECT_EQ(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(mapping)).count("ipHostNumber"), 0u);
  // A mapping without a depot section is accepted and leaves the five client names.
  mapping.mutableMap().erase("depot");
  EXPECT_EQ(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(mapping)).size(), 5u);

  // This mapping holds nothing but an empty depot section. Building the settings and collecting
  // the names sit in one expression, so the KeyFailure may come from either step.
  EXPECT_THROW(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(Value::map({{"depot", Value::newMap()}}))), KeyFailure);
}

TEST(CreateSearchQuery, FalseValuesFailOthersPassUnchanged) {
  for (const Value& missing : {Value(), Value(""), Value(false)}) {
    SCOPED_TRACE(missing.quotedText());
    try {
      vdc::settings::searchQuery(missing);
      // Reached only when `searchQuery` returns. Without this line a call that does not throw
      // would pass unnoticed, because the message is checked in the handler alone.
      ADD_FAILURE() << "no failure";
    } catch (const ValueFailure& e) {
      EXPECT_STREQ(e.what(), "Missing search configuration!");
    }
  }
  // The filter is not trimmed: the blanks at both ends come back as given.
  EXPECT_EQ(vdc::settings::searchQuery(Value(" (&(objectClass=computer)(cn=*)) ")), " (&(objectClass=computer)(cn=*)) ");
}

TEST(MaskSecrets, MasksTheGivenAttributesAtEveryLevel) {
  const SecretAttributes secrets{"oneTimePassword"};
  // The entry spells the name in lower case, the secret set does not. LDAP attribute names ignore
  // case, so the masking has to as well, or the value would stay readable.
  const Value paged = Value::map({{"dn", "cn=a"},
                                  {"attributes", Value::map({{"onetimepassword", texts({"s1", ""})},
                                                             {"cn", texts({"a"})}})},
                                  {"type", "searchResEntry"}});
  // Values are masked one by one, so their number stays visible: `['s1', '']` becomes
  // `['***secret***', '']`. An empty value is left empty.
  EXPECT_EQ(maskSecrets(paged, secrets).quotedText(),
            "{'dn': 'cn=a', 'attributes': {'onetimepassword': ['***secret***', ''], 'cn': ['a']}, "
            "'type': 'searchResEntry'}");
  // Masking works on a copy. Done in place, it would replace the password in the data that is
  // still to be used.
  EXPECT_EQ(paged["attributes"]["onetimepassword"][0], Value("s1")) << "the result itself keeps its value";

  // After flattening, the attribute sits at the top level and no longer below `attributes`, and it
  // must be found there too.
  const Value element = convertElementToDict(paged, secrets);
  EXPECT_EQ(maskSecrets(element, secrets)["onetimepassword"].quotedText(), "['***secret***', '']");
  const Value plain = Value::map({{"entry_dn", "cn=a"},
                                  {"entry_attributes", Value::map({{"oneTimePassword", texts({"s2"})}})}});
  EXPECT_EQ(maskSecrets(plain, secrets)["entry_attributes"]["oneTimePassword"].quotedText(), "['***secret***']");
  // `SecretsMasked` pairs a value with the secret names so that it can be a format argument. With
  // `:r` it gives the same quoted form as the masked copy.
  EXPECT_EQ(fmt::format("{:r}", SecretsMasked{plain, secrets}),
            "{'entry_dn': 'cn=a', 'entry_attributes': {'oneTimePassword': ['***secret***']}}");
  EXPECT_EQ(maskSecrets(plain, {}).quotedText(), plain.quotedText()) << "nothing is secret unless named";
}

// The name to mask is the mapped directory attribute, here `otpAttr`, and not the mapping key
// `oneTimePassword`. An empty name, a null or a missing client section gives an empty set, and
// then nothing is masked.
TEST(MaskSecrets, SecretAttributesOfTheMapping) {
  const auto mappingWith = [](Value otp) { return Value::map({{"client", Value::map({{"oneTimePassword", otp}})}}); };
  EXPECT_EQ(vdc::settings::secretAttributes(mappingWith("otpAttr")), SecretAttributes{"otpAttr"});
  EXPECT_TRUE(vdc::settings::secretAttributes(mappingWith("")).empty());
  EXPECT_TRUE(vdc::settings::secretAttributes(mappingWith(Value())).empty());
  EXPECT_TRUE(vdc::settings::secretAttributes(Value::newMap()).empty());
}

}  // namespace
}  // namespace vdc::ldap
