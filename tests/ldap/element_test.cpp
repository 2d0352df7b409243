// Elements from search results, the attribute list, the search filter and the
// masking of secrets; no server needed.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/ldap/element.h"
#include "directoryconnector/ldap/search.h"
#include "support/search_results.h"
#include "support/values.h"

namespace vdc::ldap {
namespace {

using test::texts;


// Builds search results by hand and checks how they become one flat map, which attributes the
// settings ask for, and how secrets are replaced for display. Two shapes of raw entry occur: `dn`,
// `attributes` and `type` from a paged search, `entry_dn` and `entry_attributes` from a plain one.
// Many comparisons go through quotedText(), so the order of members counts as well as their
// content. The tests share no state; the helper below supplies names in another case for the
// lookup by name.
std::string upper(std::string text) {
  // toupper is undefined for negative values other than EOF, so a char above 0x7F has to pass
  // through unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Leaves isReference and uris at their defaults, so it builds entries and not references; the
// reference case below sets those two itself.
SearchEntry entry(std::string dn, Value attributes) {
  SearchEntry e;
  e.dn = std::move(dn);
  e.attributes = std::move(attributes);
  return e;
}

// The flag `paged` decides whether an entry gets a `type` member of its own. With it, attributes
// called `dn` or `type` lose to the entry's own values; without it, an attribute called `type` is
// kept like any other.
TEST(Element, ReadsAsOneMap) {
  SearchEntry reference;
  reference.isReference = true;
  reference.uris = {"ldap://other/dc=y"};
  struct Case {
    std::string name;
    SearchEntry result;
    bool paged;
    Value element;
  };
  // In the empty DN case the attributes come as cn, dn but the result reads dn, cn: the member
  // `dn` is placed first and the attribute then replaces its value without moving it.
  const std::vector<Case> cases = {
      {"paged entry", entry("cn=a,dc=x", Value::map({{"cn", texts({"a"})}, {"description", texts({"d1", "d2"})}})),
       true,
       Value::map({{"dn", "cn=a,dc=x"},
                   {"type", "searchResEntry"},
                   {"cn", texts({"a"})},
                   {"description", texts({"d1", "d2"})}})},
      {"a set DN and type keep their value",
       entry("cn=a,dc=x", Value::map({{"dn", texts({"cn=other"})}, {"type", texts({"t"})}})), true,
       Value::map({{"dn", "cn=a,dc=x"}, {"type", "searchResEntry"}})},
      {"an empty DN is overwritten in place", entry("", Value::map({{"cn", texts({"a"})}, {"dn", texts({"x"})}})),
       false, Value::map({{"dn", texts({"x"})}, {"cn", texts({"a"})}})},
      {"plain search entry", entry("cn=a,dc=x", Value::map({{"cn", texts({"a"})}, {"type", texts({"t"})}})), false,
       Value::map({{"dn", "cn=a,dc=x"}, {"cn", texts({"a"})}, {"type", texts({"t"})}})},
      {"empty attributes", entry("cn=a", Value::newMap()), false, Value::map({{"dn", "cn=a"}})},
      {"reference", reference, true, Value::map({{"type", "searchResRef"}, {"uri", texts({"ldap://other/dc=y"})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken before Element::of runs, so that a change reaching the result through the element
    // shows up in the comparison below.
    const Value before = c.result.attributes.clone();
    const Element element = Element::of(c.result, c.paged, {});
    const Value map = element.flattened();
    EXPECT_EQ(map.quotedText(), c.element.quotedText());  // the quoted form shows the member order too
    EXPECT_EQ(c.result.attributes, before) << "the search result itself must stay as delivered";
    // Each member reads as the map holds it, by its name in any case.
    for (const auto& [name, value] : map.asMap()) {
      EXPECT_EQ(element.member(name), value) << name;
      // For example, the member `cn` must also be found as `CN`.
      EXPECT_EQ(element.member(upper(name)), value) << name;
    }
    EXPECT_FALSE(element.member("missing"));
  }
}

// The DN is looked up under `dn` or `entry_dn`, depending on the shape. A reference has neither
// and gives null rather than a failure, so callers must be ready for null.
TEST(EntryDn, ReadsBothKindsOfEntry) {
  EXPECT_EQ(entryDn(Value::map({{"dn", "cn=a"}, {"attributes", Value::newMap()}, {"type", "searchResEntry"}})),
            Value("cn=a"));
  EXPECT_EQ(entryDn(Value::map({{"entry_dn", "cn=b"}, {"entry_attributes", Value::newMap()}})), Value("cn=b"));
  EXPECT_TRUE(entryDn(Value::map({{"type", "searchResRef"}, {"uri", Value::newList()}})).isNull());
  EXPECT_TRUE(isPlainEntry(Value::map({{"entry_dn", "cn=b"}, {"entry_attributes", Value::newMap()}})));
  EXPECT_FALSE(isPlainEntry(Value::map({{"dn", "cn=a"}, {"type", "searchResEntry"}})));
}

// The notes entry is an empty string and ipAddress is null, so neither adds a name. The client
// section gives five names and the depot's address attribute the sixth, since ipHostNumber stands
// nowhere else in this mapping.
TEST(GetAdAttributes, MappedNamesAndDepotAddress) {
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

  // An empty address attribute counts as not given, just as an empty client value does.
  mapping.mutableMap().set("depot", Value::map({{"address_attribute", ""}}));
  EXPECT_EQ(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(mapping)).count("ipHostNumber"), 0u);
  // The depot section is optional: without it, the five client names remain.
  mapping.mutableMap().erase("depot");
  EXPECT_EQ(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(mapping)).size(), 5u);

  // The client section is required, so a mapping that holds nothing but a depot fails.
  EXPECT_THROW(getAdAttributes(vdc::settings::ComputerAttributes::fromMapping(Value::map({{"depot", Value::newMap()}}))), KeyFailure);
}

// Null, the empty string and false all count as a missing filter. A filter that is given is
// returned character for character, including the blanks around it.
TEST(CreateSearchQuery, FalseValuesFailOthersPassUnchanged) {
  for (const Value& missing : {Value(), Value(""), Value(false)}) {
    SCOPED_TRACE(missing.quotedText());
    try {
      vdc::settings::searchQuery(missing);
      ADD_FAILURE() << "no failure";
    } catch (const ValueFailure& e) {
      EXPECT_STREQ(e.what(), "Missing search configuration!");
    }
  }
  EXPECT_EQ(vdc::settings::searchQuery(Value(" (&(objectClass=computer)(cn=*)) ")), " (&(objectClass=computer)(cn=*)) ");
}

// The secret is named `oneTimePassword` while the result spells it `onetimepassword`, so names are
// matched without regard to case. Each value in the list is masked on its own, and an empty one
// stays empty, which lets a log reader see that no password was set.
TEST(MaskSecrets, MasksTheGivenAttributesAtEveryLevel) {
  const SecretAttributes secrets{"oneTimePassword"};
  const Value paged = Value::map({{"dn", "cn=a"},
                                  {"attributes", Value::map({{"onetimepassword", texts({"s1", ""})},
                                                             {"cn", texts({"a"})}})},
                                  {"type", "searchResEntry"}});
  EXPECT_EQ(maskSecrets(paged, secrets).quotedText(),
            "{'dn': 'cn=a', 'attributes': {'onetimepassword': ['***secret***', ''], 'cn': ['a']}, "
            "'type': 'searchResEntry'}");
  EXPECT_EQ(paged["attributes"]["onetimepassword"][0], Value("s1")) << "the result itself keeps its value";

  const Element element =
      Element::of(entry("cn=a", Value::map({{"onetimepassword", texts({"s1", ""})}, {"cn", texts({"a"})}})), true,
                  secrets);
  // Formatting the wrapper must give the same masking as maskSecrets, here on the flattened form
  // where the attributes stand next to `dn` and `type`.
  EXPECT_EQ(fmt::format("{:r}", MaskedElement{element, secrets}),
            "{'dn': 'cn=a', 'type': 'searchResEntry', 'onetimepassword': ['***secret***', ''], 'cn': ['a']}");
  // The same rule for the other shape, where the attributes lie one level down under
  // `entry_attributes`.
  const Value plain = Value::map({{"entry_dn", "cn=a"},
                                  {"entry_attributes", Value::map({{"oneTimePassword", texts({"s2"})}})}});
  EXPECT_EQ(maskSecrets(plain, secrets)["entry_attributes"]["oneTimePassword"].quotedText(), "['***secret***']");
  EXPECT_EQ(fmt::format("{:r}", SecretsMasked{plain, secrets}),
            "{'entry_dn': 'cn=a', 'entry_attributes': {'oneTimePassword': ['***secret***']}}");
  EXPECT_EQ(maskSecrets(plain, {}).quotedText(), plain.quotedText()) << "nothing is secret unless named";
}

// An empty name, a null name and a mapping without a client section each give an empty set. Here,
// unlike in getAdAttributes, a missing client section is no failure.
TEST(MaskSecrets, SecretAttributesOfTheMapping) {
  const auto mappingWith = [](Value otp) { return Value::map({{"client", Value::map({{"oneTimePassword", otp}})}}); };
  EXPECT_EQ(vdc::settings::secretAttributes(mappingWith("otpAttr")), SecretAttributes{"otpAttr"});
  EXPECT_TRUE(vdc::settings::secretAttributes(mappingWith("")).empty());
  EXPECT_TRUE(vdc::settings::secretAttributes(mappingWith(Value())).empty());
  EXPECT_TRUE(vdc::settings::secretAttributes(Value::newMap()).empty());
}

}  // namespace
}  // namespace vdc::ldap
