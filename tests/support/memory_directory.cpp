/*
 * Stands in for a directory server: entries are loaded from LDIF text or added one by one, then
 * searched and deleted in memory. A search parses its filter into a tree, checks that the base
 * exists and walks the entries in the order they were added, leaving out what lies below a
 * referral. Both kinds of search share that walk and differ in whether references are returned.
 * Searches and deletions are also recorded in public lists. DNs, attribute names and values are
 * compared without regard to ASCII case, except in the list of refused deletions.
 */
#include "support/memory_directory.h"

#include <fmt/format.h>

#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/text.h"
#include "directoryconnector/ldap/search.h"

namespace vdc::test {

namespace {

std::string lower(std::string_view s) { return text::lowerAscii(s); }

bool sameName(std::string_view a, std::string_view b) { return text::equalsIgnoringCase(a, b); }

// Whether `dn` is `base` or lies below it.
bool isAtOrBelow(const std::string& dn, const std::string& base) {
  const std::string d = lower(dn);
  const std::string b = lower(base);
  if (b.empty()) return false;  // as slapd: the empty base holds no entries
  // The comma makes the match end at a name boundary: "cn=a,dc=x" lies below "dc=x", "cn=adc=x"
  // does not. DNs are compared as text, so a blank after a comma makes a difference.
  return d == b || d.ends_with("," + b);
}

std::string decodeBase64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const auto at = alphabet.find(c);
    if (at == std::string::npos) continue;  // padding and blanks
    buffer = (buffer << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xff);
    }
  }
  return out;
}

// Points into the map passed in, so the result is good only while that map lives unchanged; null
// when the attribute is missing.
const Value* attribute(const Value& attributes, std::string_view name) {
  for (const auto& [key, values] : attributes.asMap())
    if (sameName(key, name)) return &values;
  return nullptr;
}

// One equal value is enough. Case is ignored whatever the attribute.
bool hasValue(const Value& attributes, std::string_view name, std::string_view wanted) {
  const Value* values = attribute(attributes, name);
  if (!values) return false;
  for (const Value& v : values->asList())
    if (sameName(v.asString(), wanted)) return true;
  return false;
}

// A search filter, parsed; the forms the connector writes.
struct Filter {
  enum class Kind { And, Or, Not, Equal, Present } kind = Kind::Equal;
  std::string name;
  // Used by Equal only, with the escapes already resolved.
  std::string value;
  // The operands of And, Or and Not; FilterReader guarantees at least one, and exactly one for
  // Not.
  std::vector<Filter> parts;

  bool matches(const Value& attributes) const {
    switch (kind) {
      case Kind::And:
        for (const Filter& f : parts)
          if (!f.matches(attributes)) return false;
        return true;
      case Kind::Or:
        for (const Filter& f : parts)
          if (f.matches(attributes)) return true;
        return false;
      // An entry without the attribute fails Equal, so (!(a=b)) matches it.
      case Kind::Not: return !parts.front().matches(attributes);
      case Kind::Equal: return hasValue(attributes, name, value);
      case Kind::Present: return attribute(attributes, name) != nullptr;
    }
    return false;
  }
};

// Stays inside this file's parsing: results() turns it into the failure a directory client would
// report.
struct BadFilter : std::runtime_error {
  BadFilter() : std::runtime_error("bad filter") {}
};

class FilterReader {
 public:
  // Keeps a view, so the text must outlive the reader.
  explicit FilterReader(std::string_view text) : text_(text) {}

  Filter read() {
    Filter f = item();
    // Anything after the closing parenthesis is an error, as in "(a=b)(c=d)".
    if (at_ != text_.size()) throw BadFilter();
    return f;
  }

 private:
  // The NUL at the end equals none of the characters the parser looks for, so a filter that is cut
  // off fails in expect().
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void expect(char c) {
    if (peek() != c) throw BadFilter();
    ++at_;
  }

  // Reads one parenthesised filter and calls itself for the operands. "(&(a=1)(!(b=2)))" becomes
  // an And of an Equal and a Not, which holds another Equal.
  Filter item() {
    expect('(');
    Filter f;
    const char c = peek();
    if (c == '&' || c == '|' || c == '!') {
      ++at_;
      f.kind = c == '&' ? Filter::Kind::And : c == '|' ? Filter::Kind::Or : Filter::Kind::Not;
      while (peek() == '(') f.parts.push_back(item());
      if (f.parts.empty() || (f.kind == Filter::Kind::Not && f.parts.size() != 1)) throw BadFilter();
    } else {
      const auto equals = text_.find('=', at_);
      // The first ')' ends the value, because a literal one must be written as \29 in a filter.
      const auto close = text_.find(')', at_);
      if (equals == std::string_view::npos || close == std::string_view::npos || equals > close) throw BadFilter();
      f.name = std::string(text_.substr(at_, equals - at_));
      const std::string_view raw = text_.substr(equals + 1, close - equals - 1);
      if (f.name.empty()) throw BadFilter();
      // A star alone asks for presence; a star next to other text is refused in unescape().
      if (raw == "*") {
        f.kind = Filter::Kind::Present;
      } else {
        f.kind = Filter::Kind::Equal;
        f.value = unescape(raw);
      }
      at_ = close;
    }
    expect(')');
    return f;
  }

  static std::string unescape(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '*') throw BadFilter();  // substrings are not needed here
      if (raw[i] != '\\') {
        out += raw[i];
        continue;
      }
      // Two more characters must follow the backslash. The pair is read as hex, so \2a gives a
      // star; if it does not start with a hex digit, stoi throws, which results() catches too.
      if (i + 2 >= raw.size()) throw BadFilter();
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    return out;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool isReferral(const Value& attributes) { return hasValue(attributes, "objectClass", "referral"); }

}  // namespace

// Works in two passes: physical lines are first joined into logical ones, then an empty line ends
// each record. A block without a dn is dropped.
MemoryDirectory::MemoryDirectory(const std::string& ldif) {
  // Unfold first: a line that starts with one blank continues the one before.
  std::vector<std::string> lines;
  std::istringstream in(ldif);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == ' ' && !lines.empty() && !lines.back().empty()) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  // The extra empty line ends the last record when the text does not.
  lines.emplace_back();
  std::string dn;
  Value attributes = Value::newMap();
  for (const std::string& line : lines) {
    if (line.empty()) {
      if (!dn.empty()) add(dn, attributes);
      dn.clear();
      attributes = Value::newMap();
      continue;
    }
    if (line.front() == '#') continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) throw std::invalid_argument("not an LDIF line: " + line);
    const std::string name = line.substr(0, colon);
    const bool base64 = colon + 1 < line.size() && line[colon + 1] == ':';
    // Blanks are stripped before decoding, so those inside a base64 value are kept.
    std::string value = text::stripAscii(line.substr(colon + (base64 ? 2 : 1)));
    if (base64) value = decodeBase64(value);
    if (name == "dn") {
      dn = value;
      continue;
    }
    // A name that occurs again adds to the same list: two "member" lines make one attribute with
    // two values.
    Value* values = attributes.mutableMap().find(name);
    if (!values) {
      attributes.mutableMap().set(name, Value::newList());
      values = attributes.mutableMap().find(name);
    }
    values->mutableList().emplace_back(value);
  }
}

// The entry gets its own copy, and a single value is wrapped in a list because matching reads each
// attribute as one. Duplicate DNs are not refused.
void MemoryDirectory::add(const std::string& dn, const Value& attributes) {
  Value own = Value::newMap();
  for (const auto& [name, values] : attributes.asMap()) {
    if (values.isList()) own.mutableMap().set(name, values.clone());
    else own.mutableMap().set(name, Value::list({values}));
  }
  entries_.push_back({dn, std::move(own)});
}

bool MemoryDirectory::contains(const std::string& dn) const {
  for (const Entry& e : entries_)
    if (lower(e.dn) == lower(dn)) return true;
  return false;
}

// Does the work of both searches. A filter that cannot be read is reported before a missing base.
std::vector<ldap::SearchEntry> MemoryDirectory::results(const std::string& base, const std::string& filterText,
                                                        const std::set<std::string>& attributes,
                                                        bool withReferences) const {
  const std::string what = ldap::describeSearch(base, filterText);
  Filter filter;
  try {
    filter = FilterReader(filterText).read();
  } catch (const std::exception&) {
    throw ldap::DirectoryFailure(what + " failed: Bad search filter (-7)", -7);
  }
  bool baseExists = false;
  // The base exists if some entry is at or below it, even when it has no entry of its own.
  for (const Entry& e : entries_) baseExists = baseExists || isAtOrBelow(e.dn, base);
  if (!baseExists)
    throw ldap::DirectoryFailure(what + " failed: " + ldap::describeResult(ldap::NO_SUCH_OBJECT, ""),
                                 ldap::NO_SUCH_OBJECT);

  // Filled while walking, so a referral hides only those entries below it that were added after
  // it.
  std::vector<std::string> referrals;  // the DNs whose subtrees another server holds
  std::vector<ldap::SearchEntry> found;
  for (const Entry& e : entries_) {
    if (!isAtOrBelow(e.dn, base)) continue;
    bool elsewhere = false;
    for (const std::string& r : referrals) elsewhere = elsewhere || isAtOrBelow(e.dn, r);
    if (elsewhere) continue;
    // Checked ahead of the filter: a referral is returned as a reference whether or not it would
    // match.
    if (isReferral(e.attributes)) {
      referrals.push_back(e.dn);
      if (!withReferences) continue;
      ldap::SearchEntry reference;
      reference.isReference = true;
      // The suffix completes the LDAP URL with an empty attribute list and subtree scope.
      if (const Value* refs = attribute(e.attributes, "ref"))
        for (const Value& url : refs->asList()) reference.uris.push_back(url.asString() + "??sub");
      found.push_back(std::move(reference));
      continue;
    }
    if (!filter.matches(e.attributes)) continue;
    ldap::SearchEntry entry;
    entry.dn = e.dn;
    for (const auto& [name, values] : e.attributes.asMap()) {
      // Names keep the entry's spelling, not the request's. With an empty set the entry comes back
      // with its DN alone.
      bool wanted = false;
      for (const std::string& a : attributes) wanted = wanted || sameName(a, name);
      if (wanted) entry.attributes.mutableMap().set(name, values.clone());
    }
    found.push_back(std::move(entry));
  }
  return found;
}

// The parameters are taken by value so that the coroutine owns them while the caller reads on. The
// results are complete before the first is handed out, so deleting entries in between does not
// disturb the loop.
Generator<ldap::SearchEntry> MemoryDirectory::search(std::string base, std::string filter,
                                                     std::set<std::string> attributes) {
  // Page size 0 marks an unpaged search in the record.
  searches.push_back({base, filter, 0});
  for (ldap::SearchEntry& entry : results(base, filter, attributes, false)) co_yield std::move(entry);
}

Generator<ldap::SearchEntry> MemoryDirectory::pagedSearch(std::string base, std::string filter,
                                                          std::set<std::string> attributes, std::int64_t pageSize) {
  // The page size is only recorded; it does not split or limit the results.
  searches.push_back({base, filter, pageSize});
  for (ldap::SearchEntry& entry : results(base, filter, attributes, true)) co_yield std::move(entry);
}

ldap::OperationResult MemoryDirectory::deleteEntry(const std::string& dn) {
  // Recorded before any check, so refused and failed attempts are listed too.
  deleted.push_back(dn);
  // Compared exactly: a DN in another case is not refused.
  if (refuseDeletion.count(dn)) return {50, "no write access"};
  // The size serves as "not found", as no index reaches it.
  std::size_t place = entries_.size();
  bool children = false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (lower(entries_[i].dn) == lower(dn)) place = i;
    else if (isAtOrBelow(entries_[i].dn, dn)) children = true;
  }
  // Comes before the check for children: a DN that has entries below it but none of its own is
  // reported as missing.
  if (place == entries_.size()) return {ldap::NO_SUCH_OBJECT, ""};
  if (children) return {66, "subordinate objects must be deleted first"};
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(place));
  return {};
}

}  // namespace vdc::test
