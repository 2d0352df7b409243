/*
 * Runs LDAP searches through libldap and hands the results on as lazy streams. What a connection
 * fetches is held whole, one page at a time for a paged search and the full result for a plain
 * one, so a bad result code throws before anything of that batch goes out. readElements wraps
 * readEntries, which goes through searchStream to pagedStream or plainStream, and these pull from
 * the Directory. The streams do their work and write their log lines as the consumer pulls, so a
 * failure surfaces at a pull and not where the stream was made.
 */
#include "directoryconnector/ldap/search.h"

#include <fmt/ranges.h>

#include <chrono>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/failures.h"
#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "common/utf8.h"
#include "directoryconnector/ldap/native.h"

namespace vdc::ldap {

// Added to the mapped attributes by readEntriesStream; searchEntries requests just what its caller
// passes.
const std::set<std::string> DEFAULT_ATTRIBUTES{"cn", "objectCategory", "objectClass"};

namespace {


/// An attribute value as text: UTF-8 as it is, anything else in base64.
Value valueText(const berval& value) {
  // Taken by pointer and length, because an attribute value may hold zero bytes that would cut a C
  // string short.
  const std::string_view bytes(value.bv_val, value.bv_len);
  // The result carries no mark of the form chosen. The bytes FF FE, for instance, cannot occur in
  // UTF-8 and so take the base64 way.
  if (utf8::isValid(bytes)) return Value(bytes);
  return Value(text::base64(bytes));
}

/// Reads an entry message into its DN and its attributes.
SearchEntry readEntry(LDAP* ld, LDAPMessage* message, const std::string& what) {
  // Serves as the cursor over the message: ldap_get_dn_ber creates it, and each
  // ldap_get_attribute_ber call moves it on by one attribute.
  BerElement* ber = nullptr;
  berval dn{0, nullptr};
  int rc = ldap_get_dn_ber(ld, message, &ber, &dn);
  if (rc != LDAP_SUCCESS) {
    if (ber) ber_free(ber, 0);
    throw DirectoryFailure(fmt::format("{}: unreadable entry: {}", what, ldap_err2string(rc)), rc);
  }
  SearchEntry entry;
  // The DN, like the names and values below, points into the message's own buffer, so it is copied
  // before the message is freed.
  entry.dn.assign(dn.bv_val, dn.bv_len);
  Map& map = entry.attributes.mutableMap();
  berval name{0, nullptr};
  BerVarray values = nullptr;
  // A null name with a success code marks the end of the attributes.
  for (rc = ldap_get_attribute_ber(ld, message, ber, &name, &values); rc == LDAP_SUCCESS && name.bv_val != nullptr;
       rc = ldap_get_attribute_ber(ld, message, ber, &name, &values)) {
    // An attribute that comes without values is kept with an empty list, so its name still shows
    // up in the entry.
    Value list = Value::newList();
    if (values) {
      List& items = list.mutableList();
      for (BerVarray v = values; v->bv_val != nullptr; ++v) items.push_back(valueText(*v));
      // Frees the array alone; the bytes its elements point to belong to the message.
      ber_memfree(values);
      // Cleared so that a later attribute without values cannot be mistaken for one that has the
      // freed array.
      values = nullptr;
    }
    map.set(std::string_view(name.bv_val, name.bv_len), std::move(list));
  }
  // The 0 keeps the buffer alive, since the message owns it.
  ber_free(ber, 0);
  return entry;
}

// Copies the URLs out of a continuation reference. The final 0 in the parse call leaves the
// message with the caller, whose Message object still owns it. The entry's DN stays empty, so
// isReference has to be checked before the DN is used.
SearchEntry readReference(LDAP* ld, LDAPMessage* reference, const std::string& what) {
  char** urls = nullptr;
  const int rc = ldap_parse_reference(ld, reference, &urls, nullptr, 0);
  if (rc != LDAP_SUCCESS)
    throw DirectoryFailure(fmt::format("{}: unreadable reference: {}", what, ldap_err2string(rc)), rc);
  SearchEntry entry;
  entry.isReference = true;
  // The array ends at a null pointer, and may itself be null when there are no URLs.
  for (char** u = urls; u && *u; ++u) entry.uris.emplace_back(*u);
  ldap_memvfree(reinterpret_cast<void**>(urls));
  return entry;
}

/// Fails unless the search ended with success.
void requireSuccess(const OperationResult& result, const std::string& what) {
  if (!result.ok()) throw DirectoryFailure(fmt::format("{} failed: {}", what, result.text()), result.code);
}

// Lets a unique_ptr own a single control that libldap allocated.
struct ControlFree {
  void operator()(LDAPControl* c) const { ldap_control_free(c); }
};
// Frees a null-terminated array together with the controls in it, so a pointer found inside the
// array must not be freed separately.
struct ControlsFree {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};

/// Fetches one page completely, so that a page that ends in failure hands on
/// nothing. `cookie` goes in (empty for the first page) and comes back empty
/// after the last page.
std::vector<SearchEntry> fetchPage(DirectoryConnection::Native& n, const std::string& base, const std::string& filter,
                                   const std::set<std::string>& attributes, std::int64_t pageSize,
                                   std::string& cookie) {
  const std::string what = describeSearch(base, filter);
  // Borrows the bytes of `cookie`, which therefore must not change until the control has been
  // built from them.
  berval cookieValue{cookie.size(), cookie.data()};
  LDAPControl* raw = nullptr;
  // Not critical: a server without paging answers with everything at once.
  int rc = ldap_create_page_control(n.ld, static_cast<ber_int_t>(pageSize), cookie.empty() ? nullptr : &cookieValue,
                                    0, &raw);
  if (rc != LDAP_SUCCESS) n.fail(what, rc);
  std::unique_ptr<LDAPControl, ControlFree> pageControl(raw);
  // The list only borrows the control and must end in a null pointer; pageControl keeps it alive
  // while the request is sent.
  LDAPControl* controls[] = {pageControl.get(), nullptr};
  // One deadline covers the whole page, not each message: with a limit of 30 seconds, entries that
  // took 20 leave 10 for the rest. The next page starts a new one.
  const auto deadline = std::chrono::steady_clock::now() + n.timeouts.search;
  const int msgid = n.sendSearch(base, filter, attributes, controls);

  std::vector<SearchEntry> page;
  // Left only by the return at the search result or by an exception.
  for (;;) {
    Message message = n.awaitMessage(msgid, what, deadline);
    switch (ldap_msgtype(message.get())) {
      case LDAP_RES_SEARCH_ENTRY:
        page.push_back(readEntry(n.ld, message.get(), what));
        break;
      case LDAP_RES_SEARCH_REFERENCE:
        page.push_back(readReference(n.ld, message.get(), what));
        break;
      case LDAP_RES_SEARCH_RESULT: {
        LDAPControl** rawControls = nullptr;
        const OperationResult result = n.parseResult(message.get(), &rawControls);
        // Takes ownership before requireSuccess can throw, so the controls are freed on a failed
        // page too.
        std::unique_ptr<LDAPControl*, ControlsFree> responseControls(rawControls);
        requireSuccess(result, what);
        // Emptied before looking for the control: a server that sends none has delivered
        // everything. Keeping the old cookie would make pagedSearch ask again without end.
        cookie.clear();
        if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, rawControls, nullptr)) {
          ber_int_t estimate = 0;
          berval next{0, nullptr};
          rc = ldap_parse_pageresponse_control(n.ld, response, &estimate, &next);
          if (rc != LDAP_SUCCESS) n.fail(what + ": unreadable page control", rc);
          // Copied because libldap's buffer is freed next. An empty cookie may come as a null
          // pointer, which assign must not be given.
          cookie.assign(next.bv_val ? next.bv_val : "", next.bv_len);
          ber_memfree(next.bv_val);
        }
        return page;
      }
      default:
        break;  // intermediate responses carry nothing for us
    }
  }
}

/// The whole plain search: entries only, references are left out.
std::vector<SearchEntry> fetchAll(DirectoryConnection::Native& n, const std::string& base, const std::string& filter,
                                  const std::set<std::string>& attributes, int scope = LDAP_SCOPE_SUBTREE) {
  const std::string what = describeSearch(base, filter);
  // Spans the entire search, however many entries it returns, unlike the deadline per page in
  // fetchPage.
  const auto deadline = std::chrono::steady_clock::now() + n.timeouts.search;
  const int msgid = n.sendSearch(base, filter, attributes, nullptr, scope);
  std::vector<SearchEntry> entries;
  for (;;) {
    Message message = n.awaitMessage(msgid, what, deadline);
    // Other message types, references among them, are dropped and the wait goes on.
    const int type = ldap_msgtype(message.get());
    if (type == LDAP_RES_SEARCH_ENTRY) {
      entries.push_back(readEntry(n.ld, message.get(), what));
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      requireSuccess(n.parseResult(message.get()), what);
      return entries;
    }
  }
}

// The streams take their arguments by value: a coroutine keeps references
// only, and a caller's temporaries are gone by the time the stream is pulled.

// The debug lines below show a result in the form of its search, built only
// when the line is written.
bool showsResults() { return logger().isEnabledFor(logging::DEBUG); }

}  // namespace

std::string describeSearch(const std::string& base, const std::string& filter) {
  return fmt::format("Search below {} with filter {}", quoteText(base), quoteText(filter));
}

// `paged` must match the search that produced the entry, since it decides the member names; for a
// reference it has no effect.
Value searchResult(const SearchEntry& entry, bool paged) {
  if (entry.isReference) {
    Value uris = Value::newList();
    for (const std::string& uri : entry.uris) uris.mutableList().emplace_back(uri);
    return Value::map({{"type", "searchResRef"}, {"uri", std::move(uris)}});
  }
  if (paged) return Value::map({{"dn", entry.dn}, {"attributes", entry.attributes}, {"type", "searchResEntry"}});
  return Value::map({{"entry_dn", entry.dn}, {"entry_attributes", entry.attributes}});
}

Generator<SearchEntry> DirectoryConnection::search(std::string base, std::string filter,
                                                   std::set<std::string> attributes) {
  // Completes before the first yield, so the connection is no longer needed while the consumer
  // works through the entries.
  std::vector<SearchEntry> entries = fetchAll(native(), base, filter, attributes);
  for (SearchEntry& entry : entries) co_yield std::move(entry);
}

std::optional<SearchEntry> DirectoryConnection::readEntry(const std::string& dn, std::set<std::string> attributes) {
  // Base scope limits the search to the entry itself, and the filter matches any entry. Nothing is
  // returned only when the search succeeds without an entry; a DN the server reports as
  // nonexistent ends in a failure instead.
  std::vector<SearchEntry> entries = fetchAll(native(), dn, "(objectClass=*)", attributes, LDAP_SCOPE_BASE);
  if (entries.empty()) return std::nullopt;
  return std::move(entries.front());
}

Generator<SearchEntry> DirectoryConnection::pagedSearch(std::string base, std::string filter,
                                                        std::set<std::string> attributes, std::int64_t pageSize) {
  // Carries the server's position from page to page; empty at the start asks for the first page.
  std::string cookie;
  // Every page goes through this one lease, because a paging cookie is meant for the connection
  // that received it. It is optional so that it can be given back early.
  std::optional<PagingLease> lease(leasePaging(*this));
  do {
    std::vector<SearchEntry> page = fetchPage(lease->native(), base, filter, attributes, pageSize, cookie);
    // With a page size of 500 and 1200 matches, the pages hold 500, 500 and 200 entries. The third
    // comes with an empty cookie, so the lease is returned before those 200 are yielded, and the
    // loop ends without touching it again.
    if (cookie.empty()) lease.reset();  // the server has finished with this search
    for (SearchEntry& entry : page) co_yield std::move(entry);
  } while (!cookie.empty());
}

namespace {

Generator<SearchEntry> pagedStream(Directory& directory, std::string base, std::string filter,
                                   std::set<std::string> attributes, std::int64_t pageSize,
                                   SecretAttributes secrets) {
  logger().debug("Searching for elements in directory with paged search...");
  logger().info("Connected to directory");
  for (SearchEntry& entry : directory.pagedSearch(base, filter, attributes, pageSize)) {
    // Has to come before the yield, which moves the contents out of the entry.
    if (showsResults()) logger().debug("Found element: {:r}", SecretsMasked{searchResult(entry, true), secrets});
    co_yield std::move(entry);
  }
}

Generator<SearchEntry> plainStream(Directory& directory, std::string base, std::string filter,
                                   std::set<std::string> attributes, SecretAttributes secrets) {
  Generator<SearchEntry> entries = directory.search(base, filter, attributes);
  // The first pull receives the whole result.
  std::optional<SearchEntry> entry = entries.next();
  // Reached only if the first pull did not throw, and also when the search found nothing.
  logger().info("Connected to directory");
  logger().debug("Searching for elements in directory...");
  for (; entry; entry = entries.next()) {
    if (showsResults()) logger().debug("Found element: {:r}", SecretsMasked{searchResult(*entry, false), secrets});
    co_yield std::move(*entry);
  }
}

Generator<SearchEntry> searchStream(Directory& directory, std::string base, std::string query,
                                    std::set<std::string> attributes, std::int64_t pageSize,
                                    SecretAttributes secrets) {
  // The same test on pageSize picks the stream here and the form in the log line below; the two
  // must agree.
  Generator<SearchEntry> results = pageSize != 0
                                       ? pagedStream(directory, base, query, attributes, pageSize, secrets)
                                       : plainStream(directory, base, query, attributes, secrets);
  for (SearchEntry& result : results) {
    if (showsResults())
      logger().debug("yielding element: {:r}", SecretsMasked{searchResult(result, pageSize != 0), secrets});
    co_yield std::move(result);
  }
}

Generator<SearchEntry> readEntriesStream(Directory& directory, std::string searchBase, std::string searchQuery,
                                         settings::ComputerAttributes wanted,
                                         std::int64_t pagedSearch) {
  logger().debug("LDAP search query: {:r}", quoted(searchQuery));
  std::set<std::string> attributes = getAdAttributes(wanted);

  // The set drops repeats, so a mapping that already names "cn" requests it once.
  attributes.insert(DEFAULT_ATTRIBUTES.begin(), DEFAULT_ATTRIBUTES.end());
  logger().debug("Querying for the following attributes: {0}", fmt::join(attributes, ", "));
  Generator<SearchEntry> results =
      searchStream(directory, searchBase, searchQuery, attributes, pagedSearch, wanted.secrets);
  for (SearchEntry& result : results) co_yield std::move(result);
  // Written only when the consumer pulls to the end; a stream that fails or is abandoned does not
  // get here.
  logger().debug("Finished returning elements from directory");
}


// The source stream is moved into this coroutine's frame and so lives as long as the elements are
// pulled.
Generator<Element> elementsOf(Generator<SearchEntry> entries, bool paged, SecretAttributes secrets) {
  for (const SearchEntry& entry : entries) co_yield Element::of(entry, paged, secrets);
}

}  // namespace

// Not a coroutine itself: the strings and settings are copied into readEntriesStream's frame
// during the call, so temporaries are fine. `directory` stays a reference and must outlive the
// stream.
Generator<SearchEntry> readEntries(Directory& directory, const std::string& searchBase,
                                   const std::string& searchQuery, const settings::ComputerAttributes& attributes,
                                   const std::string& identifyingAttribute, std::int64_t pagedSearch) {
  // The identifying attribute is read from the entries, never requested.
  static_cast<void>(identifyingAttribute);
  return readEntriesStream(directory, searchBase, searchQuery, attributes, pagedSearch);
}


Generator<Element> readElements(Directory& directory, const std::string& searchBase, const std::string& searchQuery,
                              const settings::ComputerAttributes& attributes,
                              const std::string& identifyingAttribute, std::int64_t pagedSearch) {
  // Turns the page size into the form of the result by the same rule as searchStream, where 0
  // means plain.
  return elementsOf(readEntries(directory, searchBase, searchQuery, attributes, identifyingAttribute, pagedSearch),
                    pagedSearch != 0, attributes.secrets);
}

// Two fields mapped to one attribute yield a single name. A field without a name is warned about
// and left out, and the search goes ahead without it.
std::set<std::string> getAdAttributes(const settings::ComputerAttributes& wanted) {
  std::set<std::string> attributes;
  for (const auto& [field, name] : wanted.fields) {
    if (!name.empty()) {
      attributes.insert(name);
    } else {
      logger().warning("No value given for vesk client attribute {:r}", quoted(field));
    }
  }
  // Optional, so its absence is not warned about.
  if (!wanted.depotAddress.empty()) attributes.insert(wanted.depotAddress);
  attributes.insert(wanted.tracking.begin(), wanted.tracking.end());
  return attributes;
}

Generator<SearchEntry> searchEntries(Directory& directory, const std::string& searchBase, const std::string& query,
                                     const std::set<std::string>& attributes, std::int64_t pageSize) {
  // Group searches: their results hold no client attributes to mask.
  return searchStream(directory, searchBase, query, attributes, pageSize, {});
}



std::string DirectorySearch::basesText() const {
  // Holds at least one base, as computerBases falls back to searchBase. A single base is shown
  // quoted; two come out quoted, joined by a comma and a space, in square brackets.
  const std::vector<std::string> bases = computerBases();
  if (bases.size() == 1) return quoteText(bases.front());
  std::vector<std::string> quotedBases;
  for (const std::string& base : bases) quotedBases.push_back(quoteText(base));
  return "[" + text::join(quotedBases, ", ") + "]";
}

}  // namespace vdc::ldap
