// Searches, paging, references and the directory check against the real slapd.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <stdexcept>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "directoryconnector/cli/directory_check.h"
#include "directoryconnector/ldap/search.h"
#include "support/interrupted_child.h"
#include "support/loopback_server.h"
#include "support/search_results.h"
#include "test_directory.h"

namespace vdc::ldap {
namespace {

using test::dnsOf;
using test::drain;
using test::ouBase;
using test::testDirectory;

// Runs searches through the directory connection and checks the results, their order, the log
// lines and the failures. A search is a lazy stream: creating it sends nothing, and pulling it
// drives the requests, so several tests depend on exactly when next() is called. Page size 0 means
// a plain search, a positive one a paged search; the two differ in the shape of their results, in
// their log lines and in whether references are handed on. Entries are added or deleted just below
// the units `lazy` and `paging`, because other tests rely on fixed contents elsewhere.
const std::string kComputers = "(objectClass=computer)";

// The empty notes value is deliberate input: it causes the warning that the log tests expect.
// ipHostNumber is named by the client and by the depot but appears once in the attribute list,
// which is a set.
Value computerMapping() {
  return Value::map({
      {"client", Value::map({{"id", "cn"},
                             {"description", "description"},
                             {"notes", ""},
                             {"hardwareAddress", "macAddress"},
                             {"ipAddress", "ipHostNumber"},
                             {"inventoryNumber", "inventoryNumber"},
                             {"oneTimePassword", "oneTimePassword"}})},
      {"depot", Value::map({{"address_attribute", "ipHostNumber"}})},
  });
}

/// The element stream as the run driver builds it.
Generator<Element> elements(DirectoryConnection& connection, std::string base, std::int64_t pageSize,
                            std::string filter = kComputers) {
  // The search runs while the stream is pulled, so the connection has to outlive the stream
  // returned here.
  return readElements(connection, base, filter, vdc::settings::ComputerAttributes::fromMapping(computerMapping()), "dn",
                      pageSize);
}

/// The elements of a stream as the log shows them.
std::vector<Value> flattened(Generator<Element> elements) {
  // Reads the stream to its end. If the search fails part of the way, the exception leaves this
  // function and the maps gathered so far are lost.
  std::vector<Value> maps;
  for (const Element& element : elements) maps.push_back(element.flattened());
  return maps;
}

// Hands the caught failure back as a value, so that a test can check both code and text
// afterwards. Exceptions of other types pass through.
template <typename F>
DirectoryFailure directoryFailureOf(F&& run) {
  try {
    run();
  } catch (const DirectoryFailure& e) {
    return e;
  }
  ADD_FAILURE() << "no DirectoryFailure";
  // Reached when nothing was thrown: the test is already marked as failed, and this empty failure
  // with code 0 lets the remaining checks run.
  return DirectoryFailure("", 0);
}

// For comparisons where the order in which slapd returns entries is not part of the expectation.
std::vector<std::string> sorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  return items;
}

// Sorted.
const std::vector<std::string> kComputerDns = {
    "cn=pc01,ou=room1,ou=school1,ou=computers,dc=example,dc=org",
    "cn=pc02,ou=room1,ou=school1,ou=computers,dc=example,dc=org",
    "cn=pc03,ou=school1,ou=computers,dc=example,dc=org",
    "cn=pc04,ou=computers,dc=example,dc=org",
    "cn=pc05,ou=computers,dc=example,dc=org",
};

// Covers nine combinations of three transports and three page sizes. With five computers, page
// size 1 needs several pages, 500 holds them in one, and 0 does without paging.
TEST(DirectoryCheck, MatchesEveryComputerOverEachTransportAndPageSize) {
  std::vector<std::pair<std::string, std::unique_ptr<DirectoryConnection>>> connections;
  connections.emplace_back("plain", test::connectReader(Value::map({{"start_tls", false}})));
  connections.emplace_back("StartTLS", test::connectReader());
  connections.emplace_back("LDAPS", test::connectReaderLdaps());
  for (auto& [transport, connection] : connections) {
    for (std::int64_t pageSize : {0, 1, 500}) {
      SCOPED_TRACE(transport + ", page size " + std::to_string(pageSize));
      EXPECT_EQ(sorted(dnsOf(flattened(elements(*connection, ouBase("computers"), pageSize)))), kComputerDns);
      test::RecordedLog log;
      // A stream can be read once, so the check gets a new one rather than the stream consumed
      // above.
      Generator<Element> stream = elements(*connection, ouBase("computers"), pageSize);
      EXPECT_NO_THROW(checkConnectionToDirectory(stream, {}));
      // Has to be an ASSERT, because back() on an empty vector is undefined.
      ASSERT_FALSE(log.at(logging::INFO).empty());
      EXPECT_EQ(log.at(logging::INFO).back(), "The current settings matched 5 elements.");
    }
  }
}

// The unit exists but holds no match, so the search itself succeeds; it is the check that turns a
// count of 0 into a failure. A missing base would fail in the search instead.
TEST(DirectoryCheck, EmptyResultFails) {
  auto connection = test::connectReader();
  for (std::int64_t pageSize : {0, 500}) {
    SCOPED_TRACE(pageSize);
    test::RecordedLog log;
    Generator<Element> stream = elements(*connection, ouBase("empty"), pageSize);
    try {
      checkConnectionToDirectory(stream, {});
      ADD_FAILURE() << "no failure";
    } catch (const Failure& e) {
      EXPECT_STREQ(e.what(), "No elements found. Does your search criteria fit?");
    }
    EXPECT_EQ(log.at(logging::INFO).back(), "The current settings matched 0 elements.");
    // The whole list is compared, so the order counts: the warning about the mapping comes as the
    // search starts, the one about the empty result after the count.
    EXPECT_EQ(log.at(logging::WARNING),
              (std::vector<std::string>{"No value given for vesk client attribute 'notes'",
                                        "No elements found. Does your search criteria fit?"}));
  }
}

// The filter lacks its closing bracket. Creating the stream does not fail; the failure comes when
// the check pulls it, and it must arrive as DirectoryFailure rather than as the failure for an
// empty result.
TEST(DirectoryCheck, SearchFailurePropagatesUnchanged) {
  auto connection = test::connectReader();
  test::RecordedLog log;
  Generator<Element> stream = elements(*connection, ouBase("computers"), 0, "(cn=");
  EXPECT_THROW(checkConnectionToDirectory(stream, {}), DirectoryFailure);
  ASSERT_EQ(log.at(logging::ERROR).size(), 1u);
  EXPECT_NE(log.at(logging::ERROR)[0].find("Bad search filter"), std::string::npos);
  // This also rules out "Connected to directory", which a search that starts properly logs at the
  // same level.
  EXPECT_TRUE(log.at(logging::INFO).empty()) << "no count after a failure";
}

TEST(Search, ElementsCarryTheRequestedAttributes) {
  auto connection = test::connectReader();
  // "distinguishedName" identifies but is mapped nowhere: not requested.
  const std::vector<Value> paged = flattened(
      readElements(*connection, ouBase("computers"), "(cn=pc01)", vdc::settings::ComputerAttributes::fromMapping(computerMapping()), "distinguishedName", 500));
  ASSERT_EQ(paged.size(), 1u);
  const Value element = paged[0];
  std::set<std::string> keys;
  for (const auto& [key, value] : element.asMap()) keys.insert(key);
  // These are `dn` and `type` plus eight requested attributes. objectClass and objectCategory are
  // requested although the mapping does not name them, and distinguishedName must be absent.
  EXPECT_EQ(keys, (std::set<std::string>{"dn", "type", "objectClass", "cn", "description", "objectCategory",
                                         "ipHostNumber", "macAddress", "inventoryNumber", "oneTimePassword"}));
  EXPECT_EQ(element["type"], Value("searchResEntry"));
  // Attribute values are lists even when there is a single value.
  EXPECT_EQ(element["description"], Value::list({"Teacher's computer"}));
  EXPECT_EQ(element["objectCategory"], Value::list({"cn=Computer,cn=Schema,cn=Configuration,dc=example,dc=org"}));

  // readDirectory gives the raw results and readElements the elements made from them; both are run
  // with the same filter. The indexes used below rely on pc02 coming before pc04.
  const std::vector<Value> pc02 =
      drain(readDirectory(*connection, ouBase("computers"), "(|(cn=pc02)(cn=pc04))", vdc::settings::ComputerAttributes::fromMapping(computerMapping()), "dn", 0));
  ASSERT_EQ(pc02.size(), 2u);
  EXPECT_TRUE(isPlainEntry(pc02[0]));
  const std::vector<Value> e2 = flattened(readElements(*connection, ouBase("computers"), "(|(cn=pc02)(cn=pc04))",
                                                       vdc::settings::ComputerAttributes::fromMapping(computerMapping()), "dn", 0));
  ASSERT_EQ(e2.size(), 2u);
  EXPECT_EQ(e2[0]["ipHostNumber"], Value::list({"10.0.1.2", "10.0.1.22"}));  // values in the order stored
  EXPECT_EQ(e2[1]["description"], Value::list({"Rechner für Schüler"}));
}

// The stream gets no list of secrets, just the mapping, and must mask its own lines from that. The
// check gets the list separately for the line it writes about each element it picks up.
TEST(Search, LogsShowTheSearchButNoOneTimePassword) {
  auto connection = test::connectReader();
  for (std::int64_t pageSize : {0, 500}) {
    SCOPED_TRACE(pageSize);
    test::RecordedLog log;
    Generator<Element> stream = elements(*connection, ouBase("computers"), pageSize, "(cn=pc01)");
    checkConnectionToDirectory(stream, vdc::settings::secretAttributes(computerMapping()));
    const auto debug = log.at(logging::DEBUG);
    // Guards the two fixed indexes and back() below.
    ASSERT_GE(debug.size(), 3u);
    EXPECT_EQ(debug[0], "LDAP search query: '(cn=pc01)'");
    EXPECT_EQ(debug[1],
              "Querying for the following attributes: cn, description, inventoryNumber, ipHostNumber, macAddress, "
              "objectCategory, objectClass, oneTimePassword");
    EXPECT_TRUE(log.mentions("Found element: "));
    EXPECT_TRUE(log.mentions("yielding element: "));
    EXPECT_TRUE(log.mentions("Picked up element #1: {"));
    // The elemDict line belongs to the plain search: it must be there for page size 0 and must be
    // missing for 500.
    EXPECT_EQ(pageSize == 0, log.mentions("elemDict is: {'dn': 'cn=pc01,"));
    EXPECT_EQ(debug.back(), "Finished returning elements from directory");
    EXPECT_TRUE(log.mentions("'oneTimePassword': ['***secret***']"));
    // Needed beside the check above, since a masked line does not rule out another line that shows
    // the value.
    EXPECT_FALSE(log.mentions("otp-pc01-secret"));
  }
}

// The complete sequence is compared, level and text, so an added, missing or moved message fails.
// The filter matches one computer, which makes each element line appear once.
TEST(Search, MessagesOfTheComputerSearchComeInOrder) {
  auto connection = test::connectReader();
  const std::string attributes =
      "Querying for the following attributes: cn, description, inventoryNumber, ipHostNumber, macAddress, "
      "objectCategory, objectClass, oneTimePassword";
  const std::string warning = "No value given for vesk client attribute 'notes'";
  struct Case {
    std::int64_t pageSize;
    std::vector<std::pair<int, std::string>> expected;  // element lines cut before their '{'
  };
  // The two kinds of search differ in order: the paged one announces the search before "Connected
  // to directory", the plain one after it.
  const std::vector<Case> cases = {
      {500,
       {{logging::DEBUG, "LDAP search query: '(cn=pc01)'"},
        {logging::WARNING, warning},
        {logging::DEBUG, attributes},
        {logging::DEBUG, "Searching for elements in directory with paged search..."},
        {logging::INFO, "Connected to directory"},
        {logging::DEBUG, "Found element: "},
        {logging::DEBUG, "yielding element: "},
        {logging::DEBUG, "Finished returning elements from directory"}}},
      {0,
       {{logging::DEBUG, "LDAP search query: '(cn=pc01)'"},
        {logging::WARNING, warning},
        {logging::DEBUG, attributes},
        {logging::INFO, "Connected to directory"},
        {logging::DEBUG, "Searching for elements in directory..."},
        {logging::DEBUG, "Found element: "},
        {logging::DEBUG, "yielding element: "},
        {logging::DEBUG, "elemDict is: "},
        {logging::DEBUG, "Finished returning elements from directory"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pageSize);
    test::RecordedLog log;
    EXPECT_EQ(flattened(elements(*connection, ouBase("computers"), c.pageSize, "(cn=pc01)")).size(), 1u);
    std::vector<std::pair<int, std::string>> got;
    // Cuts off the printed element. A message without a brace stays whole, because find then
    // returns npos and substr takes everything.
    for (auto [level, message] : log.all()) got.emplace_back(level, message.substr(0, message.find('{')));
    EXPECT_EQ(got, c.expected);
  }
}

// Within one entry objectGUID comes back as Base64 and cn as plain text, so the encoding is not
// chosen for the result as a whole.
TEST(Search, BinaryValuesAreBase64) {
  auto connection = test::connectReader();
  const std::vector<Value> results =
      drain(searchDirectory(*connection, ouBase("computers"), "(cn=pc01)", {"objectGUID", "cn"}, 0));
  ASSERT_EQ(results.size(), 1u);
  const Value& attributes = results[0]["entry_attributes"];
  EXPECT_EQ(attributes["objectGUID"], Value::list({"3q2+7wABAgM="}));
  EXPECT_EQ(attributes["cn"], Value::list({"pc01"}));
}

// In LDAP an empty attribute list asks for all user attributes. searchDirectory therefore cannot
// simply pass the empty list on; the entry must come back with an empty attribute map.
TEST(Search, NoAttributesRequestedGivesNone) {
  auto connection = test::connectReader();
  const std::vector<Value> results = drain(searchDirectory(*connection, ouBase("computers"), "(cn=pc01)", {}, 10));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0]["attributes"].asMap().empty());
}

// A reference has `type` and `uri` but no DN, so whoever reads paged results has to expect entries
// without one. The element stream at the end gives two items, the computer and the reference,
// because the filter drops just the unit.
TEST(Search, PagedSearchHandsOnReferencesPlainSearchDoesNot) {
  auto connection = test::connectReader();
  const std::vector<Value> paged = drain(searchDirectory(*connection, ouBase("referrals"), "(objectClass=*)",
                                                         {"cn", "description"}, 700));
  std::vector<Value> references;
  for (const Value& r : paged)
    if (r.get("type") == Value("searchResRef")) references.push_back(r);
  ASSERT_EQ(references.size(), 1u);
  EXPECT_FALSE(references[0].contains("dn"));
  ASSERT_EQ(references[0]["uri"].asList().size(), 1u);
  // rfind from position 0 is a test for the prefix, so anything the server appends to the URL does
  // not matter.
  EXPECT_EQ(references[0]["uri"][0].asString().rfind("ldap://other.example.org/ou=computers,dc=other,dc=org", 0),
            0u);
  EXPECT_EQ(paged.size(), 3u);  // ou=referrals, the computer and the reference
  EXPECT_TRUE(paged[0]["attributes"].isMap()) << "the group handler reads `attributes` of the first result";

  const std::vector<Value> plain =
      drain(searchDirectory(*connection, ouBase("referrals"), "(objectClass=*)", {"cn"}, 0));
  // A reference handed on here would not have the shape of a plain entry and would fail this
  // check.
  for (const Value& r : plain) EXPECT_TRUE(isPlainEntry(r)) << r.quotedText();

  // References come whatever the filter; the element stream hands them on.
  EXPECT_EQ(flattened(elements(*connection, ouBase("referrals"), 500)).size(), 2u);
}

/// The DNs of the entries, references left out: slapd sends a reference that
/// falls on a page boundary with both pages.
std::vector<std::string> entryDns(Generator<Value> results) {
  auto dns = dnsOf(drain(std::move(results)));
  // dnsOf writes "<ref>" in place of a DN for a reference, so removing that text leaves the
  // entries.
  dns.erase(std::remove(dns.begin(), dns.end(), "<ref>"), dns.end());
  return dns;
}

// One entry per page serves as the yardstick, since it has the most page boundaries at which an
// entry could be lost, doubled or moved.
TEST(Search, EveryPageSizeGivesTheSameResultsInTheSameOrder) {
  auto connection = test::connectReader();
  const std::string base = test::testDirectory().base;
  const auto onePerPage = entryDns(searchDirectory(*connection, base, "(objectClass=*)", {"cn"}, 1));
  // Makes sure that there is something to page: with more than 30 entries, page size 7 needs at
  // least five pages.
  EXPECT_GT(onePerPage.size(), 30u);
  for (std::int64_t pageSize : {2, 7, 500}) {
    SCOPED_TRACE(pageSize);
    EXPECT_EQ(entryDns(searchDirectory(*connection, base, "(objectClass=*)", {"cn"}, pageSize)), onePerPage);
  }
  // slapd may order a search without paging differently; the entries are the same.
  EXPECT_EQ(sorted(entryDns(searchDirectory(*connection, base, "(objectClass=*)", {"cn"}, 0))), sorted(onePerPage));
}

// All three streams are created before the entry is added. Both lazy searches must still find it,
// which they could not if creating the stream had sent the request.
TEST(Search, NothingIsSentBeforeTheFirstPull) {
  auto connection = test::connectReader();
  // An unparsable filter fails only when the stream is pulled.
  Generator<Value> broken = searchDirectory(*connection, ouBase("computers"), "(cn=", {"cn"}, 0);
  Generator<Value> lazyPlain = searchDirectory(*connection, ouBase("lazy"), kComputers, {"cn"}, 0);
  Generator<Value> lazyPaged = searchDirectory(*connection, ouBase("lazy"), kComputers, {"cn"}, 10);
  testDirectory().modify("dn: cn=late," + ouBase("lazy") + "\nobjectClass: computer\ncn: late\n");
  EXPECT_EQ(dnsOf(drain(std::move(lazyPlain))), std::vector<std::string>{"cn=late," + ouBase("lazy")});
  EXPECT_EQ(dnsOf(drain(std::move(lazyPaged))), std::vector<std::string>{"cn=late," + ouBase("lazy")});
  EXPECT_THROW(broken.next(), DirectoryFailure);
}

// Deletes entries between pulls to show when a page is requested. With page size 2, p1 and p2 form
// the first page; p3 goes after p1 was taken and p4 after p2. The third pull must then give p5. A
// page fetched ahead of demand would still contain p3 or p4.
TEST(Search, NextPageIsRequestedOnlyAfterTheLastItemWasTaken) {
  auto connection = test::connectReader();
  const std::string base = ouBase("paging");
  auto dn = [&](int i) { return "cn=p" + std::to_string(i) + "," + base; };
  auto remove = [&](int i) { testDirectory().modify("dn: " + dn(i) + "\nchangetype: delete\n"); };
  Generator<Value> stream = searchDirectory(*connection, base, kComputers, {"cn"}, 2);

  EXPECT_EQ(entryDn(*stream.next()), Value(dn(1)));
  remove(3);  // page 2 has not been asked for: p3 must not come
  EXPECT_EQ(entryDn(*stream.next()), Value(dn(2)));
  remove(4);  // the consumer took the last item of page 1 but asked for nothing more
  EXPECT_EQ(entryDn(*stream.next()), Value(dn(5)));
  EXPECT_EQ(entryDn(*stream.next()), Value(dn(6)));
  // After p5 and p6 the stream ends with an empty optional, not with a failure.
  EXPECT_FALSE(stream.next().has_value());
}

// Each paged search has to keep its own position in the results while others run on the same
// connection. The yardsticks are read first, one after the other without interruption; b then uses
// page size 3 instead of 2 and must still give the same sequence.
TEST(Search, PagedSearchesInterleaveOnOneConnection) {
  auto connection = test::connectReader();
  const auto computers = dnsOf(drain(searchDirectory(*connection, ouBase("computers"), kComputers, {"cn"}, 2)));
  const auto many = dnsOf(drain(searchDirectory(*connection, ouBase("many"), kComputers, {"cn"}, 2)));
  ASSERT_EQ(many.size(), 12u);

  Generator<Value> a = searchDirectory(*connection, ouBase("computers"), kComputers, {"cn"}, 2);
  Generator<Value> b = searchDirectory(*connection, ouBase("many"), kComputers, {"cn"}, 3);
  std::vector<std::string> gotA, gotB;
  bool moreA = true, moreB = true;
  // The searches have different lengths, five items and twelve, so each has its own flag and is
  // not pulled again once it has ended.
  while (moreA || moreB) {
    if (moreA) {
      auto item = a.next();
      moreA = item.has_value();
      if (moreA) gotA.push_back(entryDn(*item).asString());
    }
    if (moreB) {
      auto item = b.next();
      moreB = item.has_value();
      if (moreB) gotB.push_back(entryDn(*item).asString());
      // A whole plain search between two items of the paged ones.
      if (gotB.size() == 4) {
        EXPECT_EQ(drain(searchDirectory(*connection, ouBase("computers"), kComputers, {"cn"}, 0)).size(), 5u);
      }
    }
  }
  EXPECT_EQ(gotA, computers);
  EXPECT_EQ(gotB, many);
}

TEST(Search, AbandonedPagedSearchesBetweenItemsNeitherBreakNorPileUp) {
  // As in a run: the group handler reads the first result of its own paged
  // search between two elements of the computer search and drops the rest.
  auto connection = test::connectReader();
  Generator<Value> computers = searchDirectory(*connection, ouBase("computers"), kComputers, {"cn"}, 2);
  std::vector<std::string> got;
  // The value -1 means not measured yet; the count is taken once, in the first round.
  int descriptorsAfterFirst = -1;
  while (auto item = computers.next()) {
    got.push_back(entryDn(*item).asString());
    Generator<Value> units =
        searchDirectory(*connection, ouBase("computers"), "(objectClass=organizationalUnit)", {"cn", "description"}, 700);
    auto first = units.next();
    ASSERT_TRUE(first.has_value());
    // The first result has to be the search base itself, as it is the one result read before the
    // stream is dropped.
    EXPECT_EQ((*first)["dn"], Value(ouBase("computers")));
    EXPECT_TRUE((*first)["attributes"].isMap());
    // Measured while the first inner search is still open, so the connection it uses is included
    // in the count.
    if (descriptorsAfterFirst < 0) descriptorsAfterFirst = test::openDescriptors();
  }
  EXPECT_EQ(sorted(got), kComputerDns);
  // By now five inner searches were started and dropped. An equal count means that their
  // connection was kept and used again, rather than a new one being left open each time.
  EXPECT_EQ(test::openDescriptors(), descriptorsAfterFirst) << "one spare connection serves every such search";
}

// Covers failures reported by the server and one found in the filter. What was handed on before a
// failure is counted outside the lambda, so the number survives the exception.
TEST(Search, UnsuccessfulEndsFailWithTheCodeAndHandOnNoPartialPage) {
  const auto& d = testDirectory();
  auto limited = directoryConnection(d.url, d.limitedDn, d.limitedPassword, test::optionsOf(test::trustingOptions()));
  const std::string many = ouBase("many");

  // The limit is 3: a plain search hands on nothing.
  std::size_t handedOn = 0;
  const DirectoryFailure plain = directoryFailureOf([&] {
    for ([[maybe_unused]] const Value& r : searchDirectory(*limited, many, kComputers, {"cn"}, 0)) ++handedOn;
  });
  EXPECT_EQ(handedOn, 0u);
  EXPECT_EQ(plain.code(), 4);
  EXPECT_EQ(std::string(plain.what()),
            "Search below 'ou=many,dc=example,dc=org' with filter '(objectClass=computer)' failed: "
            "4 sizeLimitExceeded: Size limit exceeded");

  // Pages of 2: the first page is whole, the second breaks after one entry,
  // which must not be handed on.
  handedOn = 0;
  const DirectoryFailure paged = directoryFailureOf([&] {
    for ([[maybe_unused]] const Value& r : searchDirectory(*limited, many, kComputers, {"cn"}, 2)) ++handedOn;
  });
  // With a limit of 3 and pages of 2, the first page delivers two entries. The third arrives
  // before the limit breaks the second page, and it must be held back, so the count stays 2.
  EXPECT_EQ(handedOn, 2u);
  EXPECT_EQ(paged.code(), 4);

  auto reader = test::connectReader();
  // The empty base is sent as it is and gives noSuchObject; it is not replaced by a default base.
  const DirectoryFailure emptyBase =
      directoryFailureOf([&] { drain(searchDirectory(*reader, "", kComputers, {"cn"}, 0)); });
  EXPECT_EQ(emptyBase.code(), 32);
  EXPECT_EQ(std::string(emptyBase.what()),
            "Search below '' with filter '(objectClass=computer)' failed: 32 noSuchObject: No such object");
  const DirectoryFailure missingBase = directoryFailureOf(
      [&] { drain(searchDirectory(*reader, "ou=nowhere," + d.base, kComputers, {"cn"}, 500)); });
  EXPECT_EQ(missingBase.code(), 32);

  const DirectoryFailure filter =
      directoryFailureOf([&] { drain(searchDirectory(*reader, many, "(cn=", {"cn"}, 0)); });
  // The text differs from the server failures above: there the code and its name come before the
  // message, here the library's message comes first with its negative code in brackets.
  EXPECT_EQ(std::string(filter.what()),
            "Search below 'ou=many,dc=example,dc=org' with filter '(cn=' failed: Bad search filter (-7)");
}

// Ctrl-C between two pages: the next pull ends the search. (Dropping a search
// between pages, the same way out, leaves the connection usable: see above.)
TEST(Search, InterruptEndsTheSearch) {
  testDirectory();  // started here, so that it outlives the child
  EXPECT_EQ(test::endingInChild([] {
              auto connection = test::connectReader();
              Generator<Value> stream = searchDirectory(*connection, ouBase("many"), kComputers, {"cn"}, 2);
              // Two pulls use up the first page of 2, so the signal below falls before the second
              // page is requested. Too few results throw another error, which cannot be mistaken
              // for the expected ending.
              if (!stream.next() || !stream.next()) throw std::runtime_error("fewer than two computers");
              std::raise(SIGINT);
              // This pull has to notice the signal; its result is of no interest.
              stream.next();
            }),
            "Interrupted");
}


// A directory that answers a search with an entry every 0.3 s, never ending it.
TEST(Search, ATricklingSearchEndsAtTheSearchLimit) {
  // An entry every 0.3 s means that the connection is never silent for 1.5 s, so a limit on the
  // wait for the next message would not end this search. The limit has to cover the search as a
  // whole.
  test::LoopbackServer server(test::tricklingLdapSearch());
  Timeouts limits;
  // The limit is set to 1500 ms, which the message below shows as 1.5 s; the other limits keep
  // their defaults.
  limits.search = std::chrono::milliseconds(1500);
  for (std::int64_t pageSize : {0, 5}) {
    SCOPED_TRACE(pageSize);
    // Each page size gets a new connection, so the second round does not depend on the state in
    // which the timeout left the first.
    auto connection = directoryConnection("ldap://127.0.0.1:" + std::to_string(server.port()), "cn=reader", "pw",
                                          test::optionsOf(Value::map({{"start_tls", false}})),
                                          limits);
    const DirectoryFailure failure = directoryFailureOf(
        [&] { drain(searchDirectory(*connection, "dc=example,dc=org", kComputers, {"cn"}, pageSize)); });
    // The message names the setting to change and carries no result code, since the server never
    // sent a final result.
    EXPECT_EQ(std::string(failure.what()),
              "Search below 'dc=example,dc=org' with filter '(objectClass=computer)': not finished within 1.5 s "
              "(directory -> connection_options -> search_timeout)");
  }
}

}  // namespace
}  // namespace vdc::ldap
