// The messages of the conversion and the DN-based handler, with their levels.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/grouphandling/groups.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/vesk/executor.h"
#include "store_session.h"
#include "streams.h"
#include "log_capture.h"

namespace vdc {
namespace {

using Lines = std::vector<std::string>;

// Every record at DEBUG and above as "LEVEL message", one per line.
struct LogMessagesTest : ::testing::Test {
  test::LogCapture log;
  // Refers to the stream inside log, so log has to be declared first: members are initialised in
  // the order of declaration. Emptying it with out.str("") also empties what lines() returns.
  std::ostringstream& out = log.out;

  Lines lines() const { return log.lines(); }
  Lines linesWith(const std::string& part) const { return log.linesWith(part); }
};

// The mapping both conversion tests share; only the attribute that feeds oneTimePassword differs.
// The groupName entry replaces room1 by Room1, yet the first test still expects the group to be
// looked up and created under the id 'room1'.
Value mappingWithSecret(const char* secretAttribute) {
  return Value::map({{"client", Value::map({{"id", "cn"}, {"description", "description"},
                                            {"oneTimePassword", secretAttribute}})},
                     {"groupName", Value::map({{"room1", "Room1"}})}});
}

// A new client whose outer unit is taken elsewhere in the tree, then an
// existing client that is updated after one old assignment is removed.
TEST_F(LogMessagesTest, ConversionAndGroupMessagesInOrder) {
  // The group school hangs below 'elsewhere' and not below the root 'clients', which forces the
  // handler to pick another name, while lab already sits where the DN of the second client places
  // it.
  test::StoreSession vesk;
  vesk.addGroup("clients", Value());
  vesk.addGroup("school", "elsewhere");
  vesk.addGroup("lab", "clients");
  vesk.addClient("old.x.y", Value::map({{"description", "d"}}));
  vesk.assign("old.x.y", "lab");
  vesk::IdSet hosts = {"old.x.y"};
  // With both switches on, the existing host loses its old assignment and has its attributes
  // compared. With an empty map, as in the next test, an existing host is skipped instead.
  Value behaviour = Value::map({{"update_existing_clients", true}, {"prefer_location_from_directory", true}});
  const Value mapping = mappingWithSecret("otp");
  const auto options = connector::ConversionOptions::from(vdc::settings::BehaviourSettings::fromMap(behaviour));
  grouphandling::DNbasedGroupHandler handler("clients", vesk, nullptr, options.groupDescription);
  // A referral without a DN, a client two units deep and a client one unit deep. A DN names its
  // units from the inside out, so the new client yields ['room1', 'school'] with the outermost
  // group last.
  std::vector<Value> elements = {
      Value::map({{"type", "searchResRef"}}),
      Value::map({{"dn", "CN=new,OU=room1,OU=school,DC=x,DC=y"}, {"cn", Value::list({"new"})}}),
      Value::map({{"dn", "CN=old,OU=lab,DC=x,DC=y"}, {"cn", Value::list({"old"})}}),
  };
  // Drops whatever was logged while the store was filled and the handler built, so that the
  // comparison starts at the conversion.
  out.str("");
  vesk::updateVesk(vesk, connector::convertComputers(test::elementsOf(elements), hosts, handler, vesk, vdc::settings::MappingSettings::fromMap(mapping), options),
                   true, true, false);
  Lines mine;  // without the executor's and the queries' own messages
  // The filter works by substring. The quote in "Processing '" matters: without it the expected
  // "Processing groups of" records would be dropped as well. A new message that matches none of
  // these parts lands in mine and breaks the comparison.
  for (const std::string& line : lines())
    if (line.find("Processing '") == std::string::npos && line.find("Complete call") == std::string::npos &&
        line.find("Result from call") == std::string::npos && line.find("get_from_vesk") == std::string::npos &&
        line.find("Existing groups: ") == std::string::npos && line.find("Processed ") == std::string::npos)
      mine.push_back(line);
  // Groups are handled from the outermost inwards. For new.x.y, 'school' exists but not below
  // 'clients', so an underscore is appended, 'school_' is found to be free, and the parent list is
  // rewritten before room1 is created below 'school_'. Missing attributes are logged and do not
  // stop the conversion. For old.x.y, 'd' against None counts as a difference, whereas an empty
  // password against None does not.
  EXPECT_EQ(mine, (Lines{
      "WARNING Skipping reference to different server: {'type': 'searchResRef'}",
      "DEBUG Next element: {'dn': 'CN=new,OU=room1,OU=school,DC=x,DC=y', 'cn': ['new']}",
      "DEBUG Groups ['room1', 'school'] extracted from CN=new,OU=room1,OU=school,DC=x,DC=y",
      "DEBUG Replaced group 'room1' with 'Room1'",
      "DEBUG clientAttributes: cn",
      "DEBUG clientAttributes.id: cn",
      "DEBUG Need to create a fqdn...",
      "DEBUG domain 'x.y' created from CN=new,OU=room1,OU=school,DC=x,DC=y",
      "DEBUG Using 'new.x.y' as fqdn",
      "INFO Host 'new.x.y' does not exist in vesk.",
      "DEBUG No 'description' in {'dn': 'CN=new,OU=room1,OU=school,DC=x,DC=y', 'cn': ['new']}? Received "
      "KeyError('description')",
      "DEBUG No 'otp' in {'dn': 'CN=new,OU=room1,OU=school,DC=x,DC=y', 'cn': ['new']}? Received KeyError('otp')",
      "INFO Processing groups of 'new.x.y'",
      "DEBUG Looking for 'school' in groups ['room1', 'school']",
      "DEBUG Returning root 'clients'",
      "DEBUG Found parent 'clients'",
      "DEBUG Exists group 'school' in vesk? True",
      "DEBUG Checking if 'school' has parent 'clients'",
      "DEBUG Parent matches? False",
      "DEBUG Exists group 'school' in vesk? True",
      "DEBUG Checking if 'school' has parent 'clients'",
      "DEBUG Parent matches? False",
      "DEBUG Exists group 'school_' in vesk? False",
      "DEBUG Need to correct name of parent...",
      "DEBUG replacing 'school' with 'school_'",
      "DEBUG Parents are now: ['room1', 'school_']",
      "DEBUG Exists group 'school_' in vesk? False",
      "INFO Creating missing group 'school_'",
      "DEBUG Looking for 'room1' in groups ['room1', 'school_']",
      "DEBUG Returning parent 'school_'",
      "DEBUG Found parent 'school_'",
      "DEBUG Exists group 'room1' in vesk? False",
      "INFO Creating missing group 'room1'",
      "DEBUG Parent for 'new.x.y' is 'room1'",
      "DEBUG Next element: {'dn': 'CN=old,OU=lab,DC=x,DC=y', 'cn': ['old']}",
      "DEBUG Groups ['lab'] extracted from CN=old,OU=lab,DC=x,DC=y",
      "DEBUG clientAttributes: cn",
      "DEBUG clientAttributes.id: cn",
      "DEBUG Need to create a fqdn...",
      "DEBUG domain 'x.y' created from CN=old,OU=lab,DC=x,DC=y",
      "DEBUG Using 'old.x.y' as fqdn",
      "INFO Host 'old.x.y' exists in vesk",
      "INFO Updating existing host 'old.x.y'",
      "DEBUG Removing existing group assignments of 'old.x.y'",
      "DEBUG Found group 'lab' for client 'old.x.y'",
      "DEBUG isFromRootDir parentGroupId 'clients': True",
      "INFO Processing groups of 'old.x.y'",
      "DEBUG Looking for 'lab' in groups ['lab']",
      "DEBUG Returning root 'clients'",
      "DEBUG Found parent 'clients'",
      "DEBUG Exists group 'lab' in vesk? True",
      "DEBUG Checking if 'lab' has parent 'clients'",
      "DEBUG Parent matches? True",
      "DEBUG Group 'lab' exists in vesk and is at the correct location.",
      "DEBUG Parent for 'old.x.y' is 'lab'",
      "DEBUG No 'description' in {'dn': 'CN=old,OU=lab,DC=x,DC=y', 'cn': ['old']}? Received "
      "KeyError('description')",
      "DEBUG Comparing 'd' (vesk) and None (directory)",
      "DEBUG Difference detected. Updating description of our vesk host.",
      "DEBUG No 'otp' in {'dn': 'CN=old,OU=lab,DC=x,DC=y', 'cn': ['old']}? Received KeyError('otp')",
      "DEBUG Comparing '' (vesk) and None (directory)",
      "INFO Updating attributes of host 'old.x.y'",
  }));
}

// LDAP attribute names ignore case, so the directory may return the secret
// attribute in another case than the mapping gives it.
TEST_F(LogMessagesTest, OneTimePasswordIsHiddenWhateverTheCaseOfItsAttribute) {
  test::StoreSession vesk;
  vesk.addGroup("clients", Value());
  vesk.addClient("old.x.y");
  vesk::IdSet hosts = {"old.x.y"};
  // No update is asked for, so the existing host is skipped, and the skip message prints its whole
  // element, including the attribute that holds the secret.
  Value behaviour = Value::newMap();
  const Value mapping = mappingWithSecret("oneTimePassword");
  const auto options = connector::ConversionOptions::from(vdc::settings::BehaviourSettings::fromMap(behaviour));
  grouphandling::DNbasedGroupHandler handler("clients", vesk, nullptr, options.groupDescription);
  // One element belongs to the existing host and one to a new host, so both branches meet a
  // secret. Neither spelling equals the mapping's 'oneTimePassword', so an exact comparison of
  // names would hide neither.
  std::vector<Value> elements = {
      Value::map({{"dn", "CN=old,DC=x,DC=y"}, {"cn", Value::list({"old"})},
                  {"onetimepassword", Value::list({"first-secret"})}}),
      Value::map({{"dn", "CN=new,DC=x,DC=y"}, {"cn", Value::list({"new"})},
                  {"ONETIMEPASSWORD", Value::list({"second-secret"})}}),
  };
  vesk::updateVesk(vesk, connector::convertComputers(test::elementsOf(elements), hosts, handler, vesk, vdc::settings::MappingSettings::fromMap(mapping), options),
                   false, true, false);
  // Takes the unfiltered text, so the records of the queries and of the executor are searched too.
  const std::string text = out.str();
  EXPECT_EQ(text.find("first-secret"), std::string::npos) << text;
  EXPECT_EQ(text.find("second-secret"), std::string::npos) << text;
  // The attribute keeps the directory's spelling and its list; only the value inside is replaced.
  EXPECT_EQ(linesWith("Skipped existing host"),
            (Lines{"DEBUG Skipped existing host {'dn': 'CN=old,DC=x,DC=y', 'cn': ['old'], "
                   "'onetimepassword': ['***secret***']}"}));
}

TEST_F(LogMessagesTest, MissingNameOrIdAttributeIsReportedBeforeTheFailure) {
  // The element has 'dn' but not the attribute asked for. The full list is compared afterwards, so
  // exactly two records may be written before the exception: a DEBUG one that shows the element
  // and a CRITICAL one.
  EXPECT_THROW(connector::getDNFromElement(test::element(Value::map({{"dn", "CN=a,DC=x"}, {"cn", Value::list({"a"})}})),
                                          "distinguishedName", {}),
               KeyFailure);
  EXPECT_EQ(lines(), (Lines{"DEBUG Failed to get identifying name from {'dn': 'CN=a,DC=x', 'cn': ['a']} (via attribute "
                            "'distinguishedName'): KeyError('distinguishedName')",
                            "CRITICAL Unable to get the identifying name for the current element!"}));
  // Without this, the two records of the first failure would still stand ahead of those from
  // getFQDN.
  out.str("");
  EXPECT_THROW(connector::getFQDN(test::element(Value::map({{"dn", "CN=a,DC=x"}})), "cn", "CN=a,DC=x"), KeyFailure);
  EXPECT_EQ(lines(), (Lines{"DEBUG KeyError('cn') during reading of the attribute for the client id.",
                            "CRITICAL Unable to read the attribute 'cn' specified for the client ID. Aborting."}));
}

}  // namespace
}  // namespace vdc
