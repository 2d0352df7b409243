// The conversion's action stream with the DN-based handler, sent through the
// executor to the in-process server.
#include <gtest/gtest.h>

#include "common/failures.h"
#include "directoryconnector/connector/conversion.h"
#include "directoryconnector/grouphandling/handler.h"
#include "directoryconnector/vesk/executor.h"
#include "store_session.h"
#include "streams.h"

namespace vdc::connector {
namespace {

using test::StoreSession;
using Lines = std::vector<std::string>;

// Drives the whole conversion against an in-process server that records requests and keeps groups,
// clients and assignments. Directory entries, built by computer, go through a lazy stream of
// actions, which updateVesk pulls and sends one by one. An action therefore reaches the server
// before the next entry is read, and a failure leaves earlier calls in place. The fixture's
// behaviour, mapping and keepPlaces have to be set before stream or write is called, because
// stream turns them into options and a handler. The set of host ids loses each client that is met,
// so what is left are the absent ones.
Value computer(const std::string& dn, const std::string& cn, Value extra = Value::newMap()) {
  Value e = Value::map({{"dn", dn}, {"cn", Value::list({Value(cn)})}, {"type", "searchResEntry"}});
  // Set last, so that a test can add attributes or replace one of the defaults.
  for (const auto& [k, v] : extra.asMap()) e.mutableMap().set(k, v);
  return e;
}

// The notes field is unmapped through its empty name, and the empty groupName map renames no
// group.
Value defaultMapping() {
  return Value::map({{"client", Value::map({{"id", "cn"},
                                            {"description", "description"},
                                            {"notes", ""},
                                            {"oneTimePassword", "otp"}})},
                     {"groupName", Value::newMap()}});
}

// A strategy that leaves an existing client's place on the server alone.
struct KeepingHandler : grouphandling::DNbasedGroupHandler {
  using DNbasedGroupHandler::DNbasedGroupHandler;
  // The only difference from the base strategy, so a test that uses both shows the effect of this
  // answer alone.
  bool relocatesExistingClients() const override { return false; }
};

struct ConversionTest : ::testing::Test {
  StoreSession vesk;
  Value behaviour = Value::newMap();
  Value mapping = defaultMapping();
  // Filled by stream with the ids on the server; the conversion removes those it meets.
  vesk::IdSet hosts;
  // Kept in the fixture because the stream goes on using the handler after the function that made
  // it has returned.
  std::unique_ptr<grouphandling::DNbasedGroupHandler> handler;
  // Counts the entries taken from the source, which lets tests see how far the lazy stream has
  // read.
  int pulled = 0;
  // Read once, when stream picks the handler.
  bool keepPlaces = false;

  // The root group exists from the start, so the expected calls hold only the groups below it.
  void SetUp() override { vesk.addGroup("clients", Value()); }

  Generator<vesk::Action> stream(std::vector<Value> elements) {
    // Held in a named value because the loop below runs over a list inside it.
    const Value serverHosts = vesk.hosts();
    for (const Value& h : serverHosts.asList()) hosts.insert(h["id"].asString());
    // The settings are read here; a later change to behaviour does not reach a stream that already
    // exists.
    const auto options = ConversionOptions::from(vdc::settings::BehaviourSettings::fromMap(behaviour));
    if (keepPlaces)
      handler = std::make_unique<KeepingHandler>("clients", vesk, nullptr, options.groupDescription);
    else
      handler = std::make_unique<grouphandling::DNbasedGroupHandler>("clients", vesk, nullptr,
                                                                     options.groupDescription);
    return convertComputers(test::elementsOf(std::move(elements), &pulled), hosts, *handler, vesk, vdc::settings::MappingSettings::fromMap(mapping), options);
  }
  // An existing client in "old" whose directory entry now lies in "lab".
  void updateClientThatMovedFromOldToLab() {
    // The server knows the client only in "old", while the entry's name puts it into "lab". Both
    // groups exist already, so the calls that follow concern assignments alone.
    vesk.addGroup("old", "clients");
    vesk.addGroup("lab", "clients");
    vesk.addClient("pc.x.y");
    vesk.assign("pc.x.y", "old");
    behaviour.mutableMap().set("update_existing_clients", true);
    behaviour.mutableMap().set("prefer_location_from_directory", true);
    write({computer("CN=pc,OU=lab,DC=x,DC=y", "pc")});
  }
  // A writing run of the stream.
  void write(std::vector<Value> elements) {
    // Returns once the stream is used up, so the server's state can be checked right afterwards.
    vesk::updateVesk(vesk, stream(std::move(elements)), true, true, false);
  }
};

TEST_F(ConversionTest, NewClientIsCreatedThenItsGroupsThenAssigned) {
  write({computer("CN=PC01,OU=Räume,OU=Schule,DC=Example,DC=Org", "PC01",
                  Value::map({{"description", Value::list({"Desk"})}}))});
  // The two insertions are schule and, below it, raeume: an outer group has to exist before the
  // inner one that names it as parent.
  EXPECT_EQ(vesk.writes(), (Lines{"host_createVeskClient", "group_insertObject", "group_insertObject",
                                  "objectToGroup_createObjects"}));
  // Two requests that write nothing come first, hence index 2.
  const Value& create = vesk.requests[2];
  ASSERT_EQ(create["method"], Value("host_createVeskClient"));
  EXPECT_EQ(create["params"][0], Value("pc01.example.org"));
  EXPECT_EQ(create["params"][2], Value("Desk"));
  EXPECT_EQ(vesk.assignments().asList().size(), 1u);
  // The client is assigned to the innermost unit only, not to schule as well.
  EXPECT_EQ(vesk.assignments()[0]["groupId"], Value("raeume"));
  EXPECT_EQ(vesk.methods().back(), "group_getObjects") << "group list read again after the client";
  EXPECT_TRUE(hosts.empty()) << "created ids are never added to the caller's set";
}

TEST_F(ConversionTest, NothingIsReadBeforeTheFirstPullAndEachActionIsSentBeforeTheNextElement) {
  std::vector<Value> elements = {computer("CN=a,OU=lab,DC=x,DC=y", "a"), computer("CN=b,OU=lab,DC=x,DC=y", "b")};
  auto actions = stream(elements);
  EXPECT_EQ(pulled, 0);
  // A negative count means that the second entry has not been reached yet.
  int sentBeforeSecond = -1;
  for (vesk::Action& action : actions) {
    // The stream may yield null, which is nothing to send.
    if (action.isNull()) continue;
    // Taken at the first action after the second entry was read; what has been written by then
    // belongs to the first client.
    if (pulled == 2 && sentBeforeSecond < 0) sentBeforeSecond = static_cast<int>(vesk.writes().size());
    // Sends the action at once, as the executor would, before the loop asks for the next one.
    vesk.get(vesk::toWireJson(action));
  }
  EXPECT_EQ(sentBeforeSecond, 3) << "creation, group and assignment of the first client";
  // The second client found the group on the server.
  EXPECT_EQ(vesk.writes(), (Lines{"host_createVeskClient", "group_insertObject", "objectToGroup_createObjects",
                                  "host_createVeskClient", "objectToGroup_createObjects"}));
}

TEST_F(ConversionTest, ExistingClientWithoutUpdateOnlyLeavesTheSet) {
  vesk.addClient("pc01.x.y");
  vesk.addClient("gone.x.y");
  // The entry removes pc01.x.y from the set without any write; gone.x.y has no entry and stays
  // behind as absent.
  write({computer("CN=PC01,OU=lab,DC=x,DC=y", "PC01")});
  EXPECT_TRUE(vesk.writes().empty());
  EXPECT_EQ(hosts, (vesk::IdSet{"gone.x.y"}));
}

TEST_F(ConversionTest, UpdateOfExistingClient) {
  struct Case {
    const char* what;
    Value serverDescription;
    Value element;
    Value expectedDescription;  // null: no update sent
    // Needed beside the expected description, which is null in the first case although an update
    // is sent there: the directory has no value, so the server's "Lab PC" is cleared.
    bool updated;
  };
  const std::vector<Case> cases = {
      {"directory lacks the value", Value("Lab PC"), computer("CN=pc,OU=lab,DC=x,DC=y", "pc"), Value(), true},
      {"empty on the server, none in the directory", Value(""), computer("CN=pc,OU=lab,DC=x,DC=y", "pc"), Value(),
       false},
      {"changed", Value("old"),
       computer("CN=pc,OU=lab,DC=x,DC=y", "pc", Value::map({{"description", Value::list({"new"})}})), Value("new"),
       true},
      {"same", Value("same"),
       computer("CN=pc,OU=lab,DC=x,DC=y", "pc", Value::map({{"description", Value::list({"same"})}})), Value(),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new session, set and handler for each case, so that no assignment or cached group carries
    // over from the one before.
    StoreSession v;
    v.addGroup("clients", Value());
    v.addGroup("lab", "clients");
    v.addClient("pc.x.y", Value::map({{"description", c.serverDescription}, {"extra", "kept"}}));
    vesk::IdSet set = {"pc.x.y"};
    Value b = Value::map({{"update_existing_clients", true}});
    const auto options = ConversionOptions::from(vdc::settings::BehaviourSettings::fromMap(b));
    grouphandling::DNbasedGroupHandler h("clients", v, nullptr, options.groupDescription);
    // The actions are only gathered, not sent, so the server's own state stays as set up above.
    auto actions = test::collect(convertComputers(test::elementsOf({c.element}), set, h, v, vdc::settings::MappingSettings::fromMap(mapping), options));
    if (!c.updated) {
      // The client is in no group yet, so the assignment is due even when no field has changed.
      EXPECT_EQ(test::methodsOf(actions), (Lines{"objectToGroup_createObjects"}));
      continue;
    }
    // The assignment comes before the update of the host.
    ASSERT_EQ(test::methodsOf(actions), (Lines{"objectToGroup_createObjects", "host_insertObject"}));
    // The update carries the object as the server returned it, with the mapped fields replaced, so
    // a member the conversion does not know, like "extra", is not lost.
    const Value host = actions[1]["params"][0];
    EXPECT_EQ(host["description"], c.expectedDescription);
    EXPECT_EQ(host["extra"], Value("kept")) << "every member the server returned";
    EXPECT_EQ(host.asMap().keys().front(), "id") << "in the server's order";
  }
}

TEST_F(ConversionTest, PreferLocationRemovesOneOldAssignmentFirst) {
  updateClientThatMovedFromOldToLab();
  // The old place is removed before the new one is added, which leaves exactly one assignment, to
  // lab.
  EXPECT_EQ(vesk.writes(), (Lines{"objectToGroup_deleteObjects", "objectToGroup_createObjects"}));
  ASSERT_EQ(vesk.assignments().asList().size(), 1u);
  EXPECT_EQ(vesk.assignments()[0]["groupId"], Value("lab"));
}

TEST_F(ConversionTest, PreferLocationLeavesAStrategyThatKeepsPlacesAlone) {
  // Has to come before the helper, whose write call builds the handler.
  keepPlaces = true;
  updateClientThatMovedFromOldToLab();
  EXPECT_EQ(vesk.writes(), (Lines{"objectToGroup_createObjects"}));
  // Nothing was deleted, so the client is now in old and in lab.
  EXPECT_EQ(vesk.assignments().asList().size(), 2u);
}

TEST_F(ConversionTest, SkipAddingClients) {
  behaviour.mutableMap().set("skip_adding_clients", true);
  // The same id twice is skipped twice: skipped ids are not remembered.
  write({computer("CN=a,OU=lab,DC=x,DC=y", "a"), computer("CN=a,OU=lab,DC=x,DC=y", "a")});
  EXPECT_TRUE(vesk.writes().empty());
}

TEST_F(ConversionTest, DescriptionFromTheDistinguishedName) {
  // Each group is described by the part of the distinguished name that begins with its own unit.
  behaviour.mutableMap().set("group_description", "dn");
  write({computer("cn=pc01,ou=r1,ou=s1,dc=example,dc=org", "pc01")});
  // The root and two units. The outer s1 is created first and so stands at index 1, before r1.
  ASSERT_EQ(vesk.groups().asList().size(), 3u);
  EXPECT_EQ(vesk.groups()[1]["description"], Value("ou=s1,dc=example,dc=org"));
  EXPECT_EQ(vesk.groups()[2]["description"], Value("ou=r1,ou=s1,dc=example,dc=org"));
}

TEST_F(ConversionTest, ReplacementMapRenamesGroups) {
  // The key is the normalised name: "Räume" has already become raeume when the map is consulted.
  mapping.mutableMap().at("groupName").mutableMap().set("raeume", " Rooms");
  write({computer("CN=PC01,OU=Räume,DC=x,DC=y", "PC01")});
  EXPECT_EQ(vesk.assignments()[0]["groupId"], Value("rooms"));
}

TEST_F(ConversionTest, ReferenceElementsAreSkipped) {
  // A reference has neither dn nor cn, so handling it as a computer would fail for lack of an id.
  write({Value::map({{"type", "searchResRef"}, {"uri", Value::list({"ldap://elsewhere/"})}}),
         computer("CN=a,DC=x,DC=y", "a")});
  EXPECT_EQ(vesk.writes(), (Lines{"host_createVeskClient"})) << "no units, no groups";
}

TEST_F(ConversionTest, RepeatedIdFailsAtTheSecondElementAfterTheFirstWasSent) {
  try {
    // Both names give a.x.y once lower-cased. Ids handled in this run are remembered apart from
    // the set of hosts, which never receives them.
    write({computer("CN=a,OU=lab,DC=x,DC=y", "a"), computer("CN=A,OU=other,DC=x,DC=y", "A")});
    FAIL() << "expected a failure";
  } catch (const KeyFailure& e) {
    EXPECT_STREQ(e.what(),
                 "'a.x.y' is the client id of two directory entries: 'CN=A,OU=other,DC=x,DC=y' and one read before "
                 "it in this run (the id is lower-cased, so names that differ only in case give the same id). Search "
                 "the directory for (cn=a) to find both, then remove or disable the stale one, or leave it out with "
                 "directory.exclude.");
  }
  // All three calls of the first entry went out before the second was read, and they are not
  // undone.
  EXPECT_EQ(vesk.writes(), (Lines{"host_createVeskClient", "group_insertObject", "objectToGroup_createObjects"}));
}

// The stale account of a re-imaged machine left out by directory.exclude: the
// account in scope handles the client, whichever of the two comes first.
TEST_F(ConversionTest, AnExcludedEntryWithTheSameIdLeavesTheClientToTheEntryInScope) {
  // Both entries carry the common name x; with the id mapped to dNSHostName they share pc.x.y, the
  // capitals here being lower-cased.
  const Value stale = computer("CN=pc-old,OU=retired,DC=x,DC=y", "x", Value::map({{"dNSHostName", Value::list({"PC.x.y"})}}));
  const Value current = computer("CN=pc,OU=lab,DC=x,DC=y", "x", Value::map({{"dNSHostName", Value::list({"pc.x.y"})}}));
  mapping.mutableMap().at("client").mutableMap().set("id", "dNSHostName");
  behaviour.mutableMap().set("update_existing_clients", true);
  struct Case {
    const char* what;
    bool onServer;
    std::vector<Value> elements;
    const char* failure;  // empty: the run ends well
  };
  // The last case shows that exclusion does not switch off the check for repeated ids: two entries
  // in scope still collide.
  const std::vector<Case> cases = {
      {"excluded first", true, {stale, current}, ""},
      {"excluded last", true, {current, stale}, ""},
      {"excluded first, new client", false, {stale, current}, ""},
      {"two in scope after the excluded one", true, {stale, current, current}, "(dNSHostName=pc.x.y)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSession v;
    v.addGroup("clients", Value());
    v.addGroup("lab", "clients");
    if (c.onServer) v.addClient("pc.x.y");
    vesk::IdSet set;
    // Only a client that exists on the server may be in the set at the start.
    if (c.onServer) set.insert("pc.x.y");
    // Written in lower case while the entry has OU=retired,DC=x,DC=y, so the match must not depend
    // on case.
    ldap::Exclusions exclusions({"ou=retired,dc=x,dc=y"});
    auto options = ConversionOptions::from(vdc::settings::BehaviourSettings::fromMap(behaviour));
    // Only a pointer is stored, so the exclusions have to outlive the stream that uses these
    // options.
    options.exclusions = &exclusions;
    grouphandling::DNbasedGroupHandler h("clients", v, nullptr, options.groupDescription);
    auto actions = convertComputers(test::elementsOf(c.elements), set, h, v,
                                    vdc::settings::MappingSettings::fromMap(mapping), options);
    std::string failure;
    try {
      vesk::updateVesk(v, std::move(actions), true, true, false);
    } catch (const KeyFailure& e) {
      // Kept for the checks below, so that the set is examined after a failure too.
      failure = e.what();
    }
    if (std::string(c.failure).empty()) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(v.assignments().asList().size(), 1u) << "assigned to the group of the entry in scope";
    } else {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
    }
    // This holds in the failing case as well: the client had already left the set when the
    // repeated id was found.
    EXPECT_TRUE(set.empty()) << "neither absent";
  }
}

TEST_F(ConversionTest, BadElementsEndTheStream) {
  struct Case {
    const char* what;
    Value element;
  };
  const std::vector<Case> cases = {
      {"no client-id attribute", Value::map({{"dn", "CN=a,DC=x,DC=y"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSession v;
    v.addGroup("clients", Value());
    vesk::IdSet set;
    grouphandling::DNbasedGroupHandler h("clients", v, nullptr, settings::GroupDescription::None);
    // A good entry comes first, to show what remains when the next one fails.
    auto actions = convertComputers(test::elementsOf({computer("CN=ok,DC=x,DC=y", "ok"), c.element}), set, h, v,
                                    vdc::settings::MappingSettings::fromMap(mapping), ConversionOptions::from(vdc::settings::BehaviourSettings::fromMap(behaviour)));
    EXPECT_THROW(vesk::updateVesk(v, std::move(actions), true, true, false), KeyFailure);
    // Sent calls are not rolled back. The first computer lies directly under the domain, so its
    // creation is its only call.
    EXPECT_EQ(v.writes(), (Lines{"host_createVeskClient"})) << "the first computer stays sent";
  }
}

TEST_F(ConversionTest, MappingWithoutClientFailsAtTheFirstPull) {
  mapping.mutableMap().erase("client");
  // Building the stream does not fail yet, although the mapping already lacks its client part.
  auto actions = stream({computer("CN=a,DC=x,DC=y", "a")});
  EXPECT_THROW(actions.next(), KeyFailure);
  // The mapping is examined before the source is touched, so no entry is lost to a run that cannot
  // work.
  EXPECT_EQ(pulled, 0);
}

TEST_F(ConversionTest, ServerAnswerOfTheWrongShapeFails) {
  vesk.addClient("pc.x.y");
  behaviour.mutableMap().set("update_existing_clients", true);
  // The new client comes first because its creation does not need the answer that is spoilt below;
  // the existing one does.
  auto actions = stream({computer("CN=new,DC=x,DC=y", "new"), computer("CN=pc,DC=x,DC=y", "pc")});
  // Replaced while no entry has been pulled, so it is the conversion itself that meets the
  // unreadable answer.
  vesk.cannedBodies["host_getObjects"] = "<html>not json</html>";
  EXPECT_ANY_THROW(vesk::updateVesk(vesk, std::move(actions), true, true, false));
  // The failure comes at the existing client and before any write for it, so nothing is changed on
  // the basis of an unreadable answer.
  EXPECT_EQ(vesk.writes(), (Lines{"host_createVeskClient"}));
}

}  // namespace
}  // namespace vdc::connector
