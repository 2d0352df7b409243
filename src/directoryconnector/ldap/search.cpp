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

const std::set<std::string> DEFAULT_ATTRIBUTES{"cn", "objectCategory", "objectClass"};

namespace {

std::set<std::string>& exempted() {
  static std::set<std::string> names;
  return names;
}

/// An attribute value as text: UTF-8 as it is, anything else in base64.
Value valueText(const berval& value) {
  const std::string_view bytes(value.bv_val, value.bv_len);
  if (utf8::isValid(bytes)) return Value(bytes);
  return Value(text::base64(bytes));
}

/// Reads an entry message into its DN and its attributes.
std::pair<Value, Value> readEntry(LDAP* ld, LDAPMessage* entry, const std::string& what) {
  BerElement* ber = nullptr;
  berval dn{0, nullptr};
  int rc = ldap_get_dn_ber(ld, entry, &ber, &dn);
  if (rc != LDAP_SUCCESS) {
    if (ber) ber_free(ber, 0);
    throw DirectoryFailure(fmt::format("{}: unreadable entry: {}", what, ldap_err2string(rc)), rc);
  }
  Value dnText(std::string_view(dn.bv_val, dn.bv_len));
  Value attributes = Value::newMap();
  Map& map = attributes.mutableMap();
  berval name{0, nullptr};
  BerVarray values = nullptr;
  for (rc = ldap_get_attribute_ber(ld, entry, ber, &name, &values); rc == LDAP_SUCCESS && name.bv_val != nullptr;
       rc = ldap_get_attribute_ber(ld, entry, ber, &name, &values)) {
    Value list = Value::newList();
    if (values) {
      List& items = list.mutableList();
      for (BerVarray v = values; v->bv_val != nullptr; ++v) items.push_back(valueText(*v));
      ber_memfree(values);
      values = nullptr;
    }
    map.set(std::string_view(name.bv_val, name.bv_len), std::move(list));
  }
  ber_free(ber, 0);
  return {std::move(dnText), std::move(attributes)};
}

Value readReference(LDAP* ld, LDAPMessage* reference, const std::string& what) {
  char** urls = nullptr;
  const int rc = ldap_parse_reference(ld, reference, &urls, nullptr, 0);
  if (rc != LDAP_SUCCESS)
    throw DirectoryFailure(fmt::format("{}: unreadable reference: {}", what, ldap_err2string(rc)), rc);
  Value uris = Value::newList();
  for (char** u = urls; u && *u; ++u) uris.mutableList().push_back(Value(*u));
  ldap_memvfree(reinterpret_cast<void**>(urls));
  return Value::map({{"type", "searchResRef"}, {"uri", uris}});
}

std::string searchWhat(const std::string& base, const std::string& filter) {
  return fmt::format("Search below {} with filter {}", quoteText(base), quoteText(filter));
}

/// Fails unless the search ended with success.
void requireSuccess(const OperationResult& result, const std::string& what) {
  if (!result.ok()) throw DirectoryFailure(fmt::format("{} failed: {}", what, result.text()), result.code);
}

struct ControlFree {
  void operator()(LDAPControl* c) const { ldap_control_free(c); }
};
struct ControlsFree {
  void operator()(LDAPControl** c) const { ldap_controls_free(c); }
};

/// Fetches one page completely, so that a page that ends in failure hands on
/// nothing. `cookie` goes in (empty for the first page) and comes back empty
/// after the last page.
std::vector<Value> fetchPage(DirectoryConnection::Native& n, const std::string& base, const std::string& filter,
                             const std::set<std::string>& attributes, std::int64_t pageSize, std::string& cookie) {
  const std::string what = searchWhat(base, filter);
  berval cookieValue{cookie.size(), cookie.data()};
  LDAPControl* raw = nullptr;
  // Not critical: a server without paging answers with everything at once.
  int rc = ldap_create_page_control(n.ld, static_cast<ber_int_t>(pageSize), cookie.empty() ? nullptr : &cookieValue,
                                    0, &raw);
  if (rc != LDAP_SUCCESS) n.fail(what, rc);
  std::unique_ptr<LDAPControl, ControlFree> pageControl(raw);
  LDAPControl* controls[] = {pageControl.get(), nullptr};
  const auto deadline = std::chrono::steady_clock::now() + n.timeouts.search;
  const int msgid = n.sendSearch(base, filter, attributes, controls);

  std::vector<Value> page;
  for (;;) {
    Message message = n.awaitMessage(msgid, what, deadline);
    switch (ldap_msgtype(message.get())) {
      case LDAP_RES_SEARCH_ENTRY: {
        auto [dn, attrs] = readEntry(n.ld, message.get(), what);
        page.push_back(Value::map({{"dn", std::move(dn)}, {"attributes", std::move(attrs)}, {"type", "searchResEntry"}}));
        break;
      }
      case LDAP_RES_SEARCH_REFERENCE:
        page.push_back(readReference(n.ld, message.get(), what));
        break;
      case LDAP_RES_SEARCH_RESULT: {
        LDAPControl** rawControls = nullptr;
        const OperationResult result = n.parseResult(message.get(), &rawControls);
        std::unique_ptr<LDAPControl*, ControlsFree> responseControls(rawControls);
        requireSuccess(result, what);
        cookie.clear();
        if (LDAPControl* response = ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, rawControls, nullptr)) {
          ber_int_t estimate = 0;
          berval next{0, nullptr};
          rc = ldap_parse_pageresponse_control(n.ld, response, &estimate, &next);
          if (rc != LDAP_SUCCESS) n.fail(what + ": unreadable page control", rc);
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
std::vector<Value> fetchAll(DirectoryConnection::Native& n, const std::string& base, const std::string& filter,
                            const std::set<std::string>& attributes) {
  const std::string what = searchWhat(base, filter);
  const auto deadline = std::chrono::steady_clock::now() + n.timeouts.search;
  const int msgid = n.sendSearch(base, filter, attributes, nullptr);
  std::vector<Value> entries;
  for (;;) {
    Message message = n.awaitMessage(msgid, what, deadline);
    const int type = ldap_msgtype(message.get());
    if (type == LDAP_RES_SEARCH_ENTRY) {
      auto [dn, attrs] = readEntry(n.ld, message.get(), what);
      entries.push_back(Value::map({{"entry_dn", std::move(dn)}, {"entry_attributes", std::move(attrs)}}));
    } else if (type == LDAP_RES_SEARCH_RESULT) {
      requireSuccess(n.parseResult(message.get()), what);
      return entries;
    }
  }
}

// The streams take their arguments by value: a coroutine keeps references
// only, and a caller's temporaries are gone by the time the stream is pulled.

Generator<Value> pagedStream(DirectoryConnection& connection, std::string base, std::string filter,
                             std::set<std::string> attributes, std::int64_t pageSize, SecretAttributes secrets) {
  logger().debug("Searching for elements in directory with paged search...");
  logger().info("Connected to directory");
  std::string cookie;
  std::optional<PagingLease> lease(leasePaging(connection));
  do {
    std::vector<Value> page = fetchPage(lease->native(), base, filter, attributes, pageSize, cookie);
    if (cookie.empty()) lease.reset();  // the server has finished with this search
    for (Value& item : page) {
      logger().debug("Found element: {:r}", SecretsMasked{item, secrets});
      co_yield std::move(item);
    }
  } while (!cookie.empty());
}

Generator<Value> plainStream(DirectoryConnection& connection, std::string base, std::string filter,
                             std::set<std::string> attributes, SecretAttributes secrets) {
  std::vector<Value> entries = fetchAll(connection.native(), base, filter, attributes);
  logger().info("Connected to directory");
  logger().debug("Searching for elements in directory...");
  for (Value& entry : entries) {
    logger().debug("Found element: {:r}", SecretsMasked{entry, secrets});
    co_yield std::move(entry);
  }
}

Generator<Value> searchStream(DirectoryConnection& connection, std::string base, std::string query,
                              std::set<std::string> attributes, std::int64_t pageSize, SecretAttributes secrets) {
  Generator<Value> results = pageSize != 0 ? pagedStream(connection, base, query, attributes, pageSize, secrets)
                                           : plainStream(connection, base, query, attributes, secrets);
  for (Value& result : results) {
    logger().debug("yielding element: {:r}", SecretsMasked{result, secrets});
    co_yield std::move(result);
  }
}

Generator<Value> readDirectoryStream(DirectoryConnection& connection, std::string searchBase, std::string searchQuery,
                                     Value mapping, std::string identifyingAttribute, std::int64_t pagedSearch) {
  logger().debug("LDAP search query: {:r}", quoted(searchQuery));
  std::set<std::string> attributes = getAdAttributes(mapping);

  exempted().insert(attributes.begin(), attributes.end());
  exempted().insert(DEFAULT_ATTRIBUTES.begin(), DEFAULT_ATTRIBUTES.end());
  exempted().insert(identifyingAttribute);

  attributes.insert(DEFAULT_ATTRIBUTES.begin(), DEFAULT_ATTRIBUTES.end());
  logger().debug("Querying for the following attributes: {0}", fmt::join(attributes, ", "));
  Generator<Value> results = searchStream(connection, searchBase, searchQuery, attributes, pagedSearch, secretAttributesOf(mapping));
  for (Value& result : results) co_yield std::move(result);
  logger().debug("Finished returning elements from directory");
}

}  // namespace

Generator<Value> readDirectory(DirectoryConnection& connection, const std::string& searchBase,
                               const std::string& searchQuery, const Value& mapping,
                               const std::string& identifying_attribute, std::int64_t pagedSearch) {
  return readDirectoryStream(connection, searchBase, searchQuery, mapping, identifying_attribute, pagedSearch);
}

namespace {

Generator<Value> elementsOf(Generator<Value> results, SecretAttributes secrets) {
  for (Value& result : results) co_yield convertElementToDict(std::move(result), secrets);
}

}  // namespace

Generator<Value> readElements(DirectoryConnection& connection, const std::string& searchBase,
                              const std::string& searchQuery, const Value& mapping,
                              const std::string& identifying_attribute, std::int64_t pagedSearch) {
  return elementsOf(readDirectory(connection, searchBase, searchQuery, mapping, identifying_attribute, pagedSearch),
                    secretAttributesOf(mapping));
}

std::set<std::string> getAdAttributes(const Value& mapping) {
  std::set<std::string> attributes;
  for (const auto& [field, name] : mapping["client"].asMap()) {
    if (name.truthy()) {
      attributes.insert(name.plainText());
    } else {
      logger().warning("No value given for vesk client attribute {:r}", quoted(field));
    }
  }
  const Value address = mapping.get("depot").get("address_attribute");
  if (address.truthy()) attributes.insert(address.plainText());
  return attributes;
}

std::string createSearchQuery(const Value& computerQuery) {
  if (!computerQuery.truthy()) throw ValueFailure("Missing search configuration!");
  return computerQuery.plainText();
}

Generator<Value> searchDirectory(DirectoryConnection& connection, const std::string& searchBase,
                                 const std::string& query, const std::set<std::string>& attributes,
                                 std::int64_t pageSize) {
  // Group searches: their results hold no client attributes to mask.
  return searchStream(connection, searchBase, query, attributes, pageSize, {});
}

Generator<Value> getPagedSearchResults(DirectoryConnection& connection, const std::string& searchBase,
                                       const std::string& searchQuery, const std::set<std::string>& attributes,
                                       std::int64_t pageSize) {
  return pagedStream(connection, searchBase, searchQuery, attributes, pageSize, {});
}

Generator<Value> getSearchResults(DirectoryConnection& connection, const std::string& searchBase,
                                  const std::string& searchQuery, const std::set<std::string>& attributes) {
  return plainStream(connection, searchBase, searchQuery, attributes, {});
}

std::set<std::string> exemptedAttributeNames() { return exempted(); }

}  // namespace vdc::ldap
