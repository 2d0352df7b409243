// The pure steps of the client conversion: names, ids, attributes, actions.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/grouphandling/naming.h"
#include "support/values.h"

namespace vdc::connector {
namespace {

using test::texts;

// Checks the conversion functions one at a time, with elements built by hand and no server. A
// distinguished name leads to a client id through getFQDN and getDomain, and to group names,
// innermost unit first, through getGroupsFromDN and replaceGroups. ClientMapping says which
// attribute fills which field, and getClientCreationAction uses it to build the positional
// parameters of the creating call. Failures are told apart by type: KeyFailure for something
// absent, IndexFailure for an empty list where a first item is needed.
struct NameCase {
  const char* dn;
  // Either a list, as a directory returns it, or a plain text; both must give the same id.
  Value cn;
  Value objectCategory;  // null: absent
  const char* clientId;
  Value groups;
};

TEST(ClientIdAndGroups, FollowTheDistinguishedName) {
  // In the first row PC01 has no dot, so the domain Example.Org is appended and the whole
  // lower-cased. Unit names are trimmed, lower-cased and freed of umlauts, in the order of the
  // name, while ß stays. Without a domain the joining dot remains, as in "pc01.".
  const std::vector<NameCase> cases = {
      {"CN=PC01,OU=Räume,OU=Schule,DC=Example,DC=Org", texts({"PC01"}), {}, "pc01.example.org",
       texts({"raeume", "schule"})},
      // Two dots: taken whole; one dot: the domain is appended.
      {"CN=PC01,DC=example,DC=org", texts({"PC01.Example.Org"}), {}, "pc01.example.org", texts({})},
      {"CN=pc01,DC=example,DC=org", texts({"pc01.lab"}), {}, "pc01.lab.example.org", texts({})},
      // Blanks after the commas hide both the units and the domain.
      {"cn=pc01, ou=room, dc=example, dc=org", texts({"pc01"}), {}, "pc01.", texts({})},
      // Only "DC=" and "dc=" mark domain components.
      {"CN=PC01,OU=Lab,Dc=example,DC=org", texts({"PC01"}), {}, "pc01.org", texts({"lab"})},
      {"CN=PC01,OU=ÄÖÜ Gruppe,DC=x,DC=y", texts({"PC01"}), {}, "pc01.x.y", texts({"aeoeue gruppe"})},
      {"CN=PC01,OU=  Padded ,OU=Straße,DC=x,DC=y", Value("PC01"), {}, "pc01.x.y",
       texts({"padded", "straße"})},
      // A usual category adds no units; units in the category stand innermost.
      {"CN=PC01,OU=Lab,DC=x,DC=y", texts({"PC01"}),
       texts({"CN=Computer,CN=Schema,CN=Configuration,DC=example,DC=org"}), "pc01.x.y", texts({"lab"})},
      {"CN=PC01,OU=Lab,DC=x,DC=y", texts({"PC01"}), texts({"OU=Inner,DC=z"}), "pc01.x.y",
       texts({"inner", "lab"})},
      {"CN=PC01,OU=Lab,DC=x,DC=y", texts({"PC01"}), texts({}), "pc01.x.y", texts({"lab"})},
      // An escaped comma stays in its unit's name, in either form of escape.
      {"CN=PC01,OU=Raum1,OU=Außenstelle\\, Spandau,DC=x,DC=y", texts({"PC01"}), {}, "pc01.x.y",
       texts({"raum1", "außenstelle, spandau"})},
      {"CN=PC01,OU=a\\2Cb,DC=x\\,y,DC=z", texts({"PC01"}), {}, "pc01.x,y.z", texts({"a,b"})},
      // White space beyond ASCII (no-break and ideographic spaces) is trimmed too.
      {"CN=PC01,OU=\u00a0Lab\u3000,OU=Haus\u00a0Süd\u2003,DC=x,DC=y", texts({"PC01"}), {}, "pc01.x.y",
       texts({"lab", "haus\u00a0sued"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dn);
    Value element = Value::map({{"dn", c.dn}, {"cn", c.cn}});
    // Set only when given, so that a null row tests an element without the attribute instead of
    // one that holds null.
    if (!c.objectCategory.isNull()) element.mutableMap().set("objectCategory", c.objectCategory);
    EXPECT_EQ(getFQDN(test::element(element), "cn", c.dn), c.clientId);
    EXPECT_EQ(getGroupsFromDN(test::element(element), c.dn, {}), c.groups);
  }
}

TEST(ClientIdAndGroups, DomainComponents) {
  // The case is kept here; the lower-casing seen in the client ids comes later, in getFQDN.
  EXPECT_EQ(getDomain("CN=a,DC=Example,dc=org"), "Example.org");
  EXPECT_EQ(getDomain("CN=a,OU=b"), "");
  // A marker repeated inside one component is removed as well.
  EXPECT_EQ(getDomain("DC=DC=x"), "x");
  // Two dots are needed, the rule by which the table above takes PC01.Example.Org whole but
  // completes pc01.lab.
  EXPECT_FALSE(isFqdn("a.b"));
  EXPECT_TRUE(isFqdn("a.b.c"));
}

TEST(ClientIdAndGroups, ReplacementMapMatchesOnlyNormalisedKeys) {
  // Group names arrive already lower-cased and without umlauts, so only a key in that form, such
  // as raeume, can match. The replacement is trimmed and lower-cased in turn, but its umlaut
  // stays: "Zimmer-ä" becomes "zimmer-ä".
  const GroupNames map = {{"raeume", " Rooms"}, {"Räume", "never"}, {"RAEUME", "never"}, {"schule", "Zimmer-ä"}};
  Value groups = texts({"raeume", "schule", "other"});
  const Value result = replaceGroups(groups, map);
  EXPECT_EQ(result, texts({"rooms", "zimmer-ä", "other"}));
  // Comparing pointers shows that the list passed in was altered itself; a caller that still needs
  // the old names must copy them first.
  EXPECT_EQ(result.listPtr(), groups.listPtr()) << "changed in place";
}

TEST(ClientIdAndGroups, MissingIdAttributeAndEmptyValues) {
  const Value noCn = Value::map({{"dn", "CN=a,DC=x,DC=y"}});
  // An absent attribute and an empty one fail differently: the first is a KeyFailure, the list
  // without items below an IndexFailure.
  EXPECT_THROW(getFQDN(test::element(noCn), "cn", "CN=a,DC=x,DC=y"), KeyFailure);
  const Value emptyCn = Value::map({{"dn", "CN=a,DC=x,DC=y"}, {"cn", Value::newList()}});
  EXPECT_THROW(getFQDN(test::element(emptyCn), "cn", "CN=a,DC=x,DC=y"), IndexFailure);
  EXPECT_THROW(getDNFromElement(test::element(Value::map({{"cn", texts({"a"})}})), "distinguishedName", {}),
               KeyFailure);
  // The identifying attribute is taken unchanged, not by its first item.
  const Value custom = Value::map({{"distinguishedName", "CN=a,DC=x"}});
  EXPECT_EQ(getDNFromElement(test::element(custom), "distinguishedName", {}), Value("CN=a,DC=x"));
}

TEST(Attributes, FirstItemRule) {
  const Value element = Value::map({{"a", texts({"one", "two"})}, {"b", "single"}, {"c", Value::newList()}});
  EXPECT_EQ(getAttributeFromElement(test::element(element), "a"), Value("one"));
  // With false as last argument the value comes back whole; by default a list is reduced to its
  // first item.
  EXPECT_EQ(getAttributeFromElement(test::element(element), "a", false), texts({"one", "two"}));
  // A plain text is returned as it is, not cut to its first letter.
  EXPECT_EQ(getAttributeFromElement(test::element(element), "b"), Value("single"));
  EXPECT_THROW(getAttributeFromElement(test::element(element), "c"), IndexFailure);
  EXPECT_THROW(getAttributeFromElement(test::element(element), "missing"), KeyFailure);
}

TEST(Attributes, NamesCompareWithoutRegardToCase) {
  // As Active Directory writes them; the settings may not.
  const Value element = Value::map({{"dn", "CN=PC01,OU=Lab,DC=example,DC=test"},
                                    {"dNSHostName", texts({"PC01.Example.Test"})},
                                    {"networkAddress", texts({"00:11:22:33:44:55"})},
                                    {"cn", texts({"exact"})},
                                    {"CN", texts({"other case"})}});
  EXPECT_EQ(getAttributeFromElement(test::element(element), "dnshostname"), Value("PC01.Example.Test"));
  // Neither the spelling in the settings nor that in the directory decides. The value has two
  // dots, so it is taken whole and lower-cased.
  EXPECT_EQ(getFQDN(test::element(element), "DNSHOSTNAME", "CN=PC01,OU=Lab,DC=example,DC=test"), "pc01.example.test");
  EXPECT_EQ(convertToStringIfNotNone(test::element(element), "networkaddress", {}), Value("00:11:22:33:44:55"));
  EXPECT_EQ(getDNFromElement(test::element(element), "DN", {}), Value("CN=PC01,OU=Lab,DC=example,DC=test"));
  // A member of exactly that name comes first.
  EXPECT_EQ(getAttributeFromElement(test::element(element), "CN"), Value("other case"));
  EXPECT_EQ(getAttributeFromElement(test::element(element), "cn"), Value("exact"));
  // The mapping names both attributes in lower case, so this covers the lookup from the settings
  // through to the finished call.
  const vesk::Action action = getClientCreationAction(
      "pc01.example.test", test::element(element),
      ClientMapping::fromMap(Value::map({{"id", "dnshostname"}, {"hardwareAddress", "networkaddress"}})));
  // The hardware address is the fifth parameter, counted from 0 as 4.
  EXPECT_EQ(action.params()[4], Value("00:11:22:33:44:55"));
}

TEST(Attributes, TextOrNull) {
  const Value element = Value::map({{"desc", texts({"Lab PC"})},
                                    {"empty", Value::newList()},
                                    {"number", Value::list({Value(42)})},
                                    {"nothing", Value::list({Value()})}});
  EXPECT_EQ(convertToStringIfNotNone(test::element(element), "desc", {}), Value("Lab PC"));
  // An empty attribute name is how an unmapped field arrives here; it gives null without a lookup
  // failure.
  EXPECT_TRUE(convertToStringIfNotNone(test::element(element), "", {}).isNull());
  // Unlike getAttributeFromElement, which throws for a missing attribute and for an empty list,
  // this function answers both with null, so an optional field cannot end the run.
  EXPECT_TRUE(convertToStringIfNotNone(test::element(element), "missing", {}).isNull());
  EXPECT_TRUE(convertToStringIfNotNone(test::element(element), "empty", {}).isNull());
  EXPECT_TRUE(convertToStringIfNotNone(test::element(element), "nothing", {}).isNull());
  // A value that is no text is converted, so 42 becomes "42".
  EXPECT_EQ(convertToStringIfNotNone(test::element(element), "number", {}), Value("42"));
}

TEST(Attributes, Differences) {
  struct Case {
    Value a, b;
    bool different;
  };
  // Null, an empty text, 0 and false count as the same absence of a value, so an empty server
  // field does not differ from a missing attribute. Real texts are compared exactly, case
  // included.
  const std::vector<Case> cases = {
      {Value(), Value(""), false}, {Value(""), Value(), false},   {Value(0), Value(), false},
      {Value(false), Value(""), false}, {Value("Lab PC"), Value(), true}, {Value(), Value("x"), true},
      {Value("a"), Value("A"), true},   {Value("a"), Value("a"), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(areValuesDifferent(c.a, c.b), c.different) << c.a.quotedText() << c.b.quotedText();
}

TEST(Mapping, IdIsRequiredOthersDefaultToEmpty) {
  // Without an id no client could be named, so its absence fails when the mapping is read.
  EXPECT_THROW(ClientMapping::fromMap(Value::map({{"description", "description"}})), KeyFailure);
  const ClientMapping m =
      ClientMapping::fromMap(Value::map({{"id", "cn"}, {"notes", Value()}, {"ipAddress", "ipHostNumber"}}));
  EXPECT_EQ(m.id, "cn");
  EXPECT_EQ(m.notes, "");
  EXPECT_EQ(m.ipAddress, "ipHostNumber");
  // The same field can be asked for by its name in the settings.
  EXPECT_EQ(m.field("ipAddress"), "ipHostNumber");
  // A false value (as YAML reads "no") leaves the field unmapped, like null.
  const ClientMapping off =
      ClientMapping::fromMap(Value::map({{"id", "cn"}, {"notes", false}, {"description", ""}}));
  EXPECT_EQ(off.notes, "");
  EXPECT_EQ(off.description, "");
  const vesk::Action action = getClientCreationAction("pc.x.y", test::element(Value::map({{"cn", "pc"}})), off);
  // The notes field is unmapped, so its place holds null, not the text of the false value.
  EXPECT_TRUE(action["params"][3].isNull());
}

TEST(Actions, CreationHasTenPositionalParams) {
  const ClientMapping m = ClientMapping::fromMap(
      Value::map({{"id", "cn"}, {"description", "description"}, {"ipAddress", "ip"}, {"notes", "missing"}}));
  const Value element = Value::map({{"cn", texts({"pc"})}, {"description", texts({"Desk 1"})}, {"ip", "10.0.0.1"}});
  const vesk::Action action = getClientCreationAction("pc.x.y", test::element(element), m);
  EXPECT_EQ(action["method"], Value("host_createVeskClient"));
  // The server reads the parameters by position, so each field without a value keeps its place as
  // null: dropping one would shift the address from index 5. The notes are mapped to an attribute
  // the element lacks and become null too. The date at the end is fixed.
  EXPECT_EQ(action["params"], Value::list({"pc.x.y", Value(), "Desk 1", Value(), Value(), "10.0.0.1", Value(),
                                           Value(), Value(), "2000-01-01 00:00:00"}));
}

TEST(Actions, ListReplaceIsExactAndInPlace) {
  // Both "room" entries change, while "Room" stays because the comparison respects case.
  Value list = texts({"room", "Room", "room", "x"});
  const Value result = grouphandling::listReplace(list, Value("room"), Value("room_"));
  EXPECT_EQ(list, texts({"room_", "Room", "room_", "x"}));
  // The result is the very list passed in, not a copy.
  EXPECT_EQ(result.listPtr(), list.listPtr());
}

TEST(Naming, UmlautsAfterLowerCasing) {
  // Capitals are left as they are, so a name has to be lower-cased first; in the other order "ÄÖÜ
  // Gruppe" could not become "aeoeue gruppe".
  EXPECT_EQ(grouphandling::replaceUmlauts("äöü ÄÖÜ"), "aeoeue ÄÖÜ") << "only the lower-case letters";
}

}  // namespace
}  // namespace vdc::connector
