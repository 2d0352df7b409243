/*
 * Finds out whether a directory can tell what changed, and builds the filters that ask for it.
 * readDirectoryMarks takes the Active Directory path when the root DSE shows a dsServiceName, and
 * otherwise examines the naming contexts of the search bases; where that fails, tracking stays
 * None and `why` holds the reason. Marks are kept as text, so markBefore and changedSince need the
 * Tracking value that belongs to the mark. bothFilters joins a term such as that of changedSince
 * to a search filter.
 */
#include "directoryconnector/incremental/tracking.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "common/format.h"
#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/dn.h"
#include "directoryconnector/ldap/search.h"

namespace vdc::incremental {

namespace {

// The values of an attribute of an entry, found without regard to case.
const Value* valuesOf(const ldap::SearchEntry& entry, std::string_view name) {
  for (const auto& [key, values] : entry.attributes.asMap())
    if (text::lower(key) == text::lower(std::string(name))) return &values;
  return nullptr;
}

// A missing attribute and one without values both give an empty text, which the callers treat as
// not shown.
std::string firstValue(const ldap::SearchEntry& entry, std::string_view name) {
  const Value* values = valuesOf(entry, name);
  if (!values || !values->isList() || values->asList().empty()) return {};
  return values->asList().front().plainText();
}

// The whole text has to be digits: "12a", " 12" and a number too large for 64 bits give nothing.
std::optional<std::uint64_t> number(const std::string& text) {
  std::uint64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The naming context that holds `searchBase`: the longest that it ends in.
std::string namingContextOf(const ldap::SearchEntry& rootDse, const std::string& searchBase) {
  const std::string base = ldap::comparableDn(searchBase);
  std::string best;
  if (const Value* contexts = valuesOf(rootDse, "namingContexts"); contexts && contexts->isList()) {
    for (const Value& context : contexts->asList()) {
      const std::string name = ldap::comparableDn(context.plainText());
      // The comma makes the match begin at a component: without it, "foo=b" would count as lying
      // below "o=b".
      const bool holds = base == name || (base.size() > name.size() && base.ends_with("," + name));
      // When dc=b and dc=a,dc=b both hold the base, the longer one wins, returned in the server's
      // own spelling.
      if (holds && context.plainText().size() > best.size()) best = context.plainText();
    }
  }
  return best;
}

}  // namespace

const char* trackingAttribute(Tracking tracking) {
  switch (tracking) {
    case Tracking::UsnChanged: return "uSNChanged";
    case Tracking::EntryCsn: return "entryCSN";
    case Tracking::None: break;
  }
  return "";
}

DirectoryMarks readDirectoryMarks(ldap::DirectoryConnection& connection, const std::vector<std::string>& searchBases,
                                  const std::string& address) {
  DirectoryMarks marks;
  // Stays in force for the returns that come before a better identity is known; the anchor
  // attribute is then empty too.
  marks.identity = "address " + address;
  const std::optional<ldap::SearchEntry> rootDse =
      connection.readEntry("", {"dsServiceName", "highestCommittedUSN", "namingContexts"});
  if (!rootDse) {
    marks.why = "the directory shows no root DSE";
    return marks;
  }
  const std::string service = firstValue(*rootDse, "dsServiceName");
  const std::string usn = firstValue(*rootDse, "highestCommittedUSN");
  if (!service.empty()) {
    // Active Directory or Samba: the database of one domain controller.
    const std::optional<ldap::SearchEntry> settings = connection.readEntry(service, {"invocationId"});
    const std::string invocation = settings ? firstValue(*settings, "invocationId") : "";
    // Set before the checks below, so that anchor and identity are given even where tracking stays
    // None.
    marks.anchorAttribute = "objectGUID";
    marks.identity = "dsServiceName " + service + ", invocationId " + invocation;
    if (invocation.empty()) {
      marks.why = "the domain controller shows no invocationId";
    } else if (!number(usn)) {
      marks.why = "the domain controller shows no highestCommittedUSN";
    } else {
      marks.tracking = Tracking::UsnChanged;
      marks.markBefore = usn;
    }
    return marks;
  }
  // Two bases in one naming context give one identity. Contexts stand in the order of the bases,
  // so reordering bases of different contexts changes the identity text.
  std::vector<std::string> contexts;
  for (const std::string& base : searchBases) {
    const std::string context = namingContextOf(*rootDse, base);
    if (context.empty()) {
      marks.why = fmt::format("the root DSE names no naming context that holds {}", quoteText(base));
      return marks;
    }
    if (std::find(contexts.begin(), contexts.end(), context) == contexts.end()) contexts.push_back(context);
  }
  std::vector<std::string> identities;
  bool csn = true;
  std::string lowestContextCsn;
  for (const std::string& context : contexts) {
    const std::optional<ldap::SearchEntry> suffix =
        connection.readEntry(context, {"entryUUID", "entryCSN", "contextCSN"});
    const std::string uuid = suffix ? firstValue(*suffix, "entryUUID") : "";
    if (uuid.empty()) {
      marks.why = fmt::format("the naming context {} shows no entryUUID", quoteText(context));
      return marks;
    }
    identities.push_back("naming context " + context + ", entryUUID " + uuid);
    // One context without entryCSN switches tracking off for the whole directory. `suffix` holds
    // an entry here, since a uuid was read from it.
    csn = csn && !firstValue(*suffix, "entryCSN").empty();
    // With several providers each has its contextCSN; the lowest is safe for all.
    if (const Value* contextCsns = valuesOf(*suffix, "contextCSN"); contextCsns && contextCsns->isList())
      for (const Value& value : contextCsns->asList())
        if (lowestContextCsn.empty() || value.plainText() < lowestContextCsn) lowestContextCsn = value.plainText();
  }
  marks.identity = text::join(identities, "; ");
  marks.anchorAttribute = "entryUUID";
  if (!csn) {
    marks.why = "the directory shows no entryCSN";
    return marks;
  }
  marks.tracking = Tracking::EntryCsn;
  // Empty when no context showed a contextCSN. The highest of several could pass over changes from
  // a provider that lags behind.
  marks.markBefore = lowestContextCsn;
  return marks;
}

bool markBefore(Tracking tracking, const std::string& a, const std::string& b) {
  if (tracking == Tracking::UsnChanged) {
    // Compared as numbers, since as text "9" would come after "10".
    const auto x = number(a), y = number(b);
    if (!x || !y) return true;
    return *x < *y;
  }
  // The fields of a CSN have fixed widths and the time comes first, so the order of the texts is
  // that of the changes.
  return a < b;
}

std::string changedSince(Tracking tracking, const std::string& mark) {
  if (tracking == Tracking::UsnChanged) {
    // A mark of 41 gives (uSNChanged>=42); one that is no number gives >=0, which leaves no change
    // out.
    const auto n = number(mark);
    return fmt::format("(uSNChanged>={})", n ? *n + 1 : 0);
  }
  // A CSN holds only digits, '.', '#', 'Z' and hex digits: nothing to
  // escape. The filter language has no ">", so the mark itself is left out.
  return "(&(entryCSN>=" + mark + ")(!(entryCSN=" + mark + ")))";
}

std::string newestCsn(ldap::Directory& directory, const std::vector<std::string>& bases, const std::string& filter,
                      std::int64_t pageSize) {
  std::string newest;
  for (const std::string& base : bases)
    for (const ldap::SearchEntry& entry : ldap::searchEntries(directory, base, filter, {"entryCSN"}, pageSize)) {
      if (entry.isReference) continue;
      const std::string csn = firstValue(entry, "entryCSN");
      // An entry without entryCSN gives an empty text, which is not greater than `newest` and so
      // changes nothing.
      if (csn > newest) newest = csn;
    }
  return newest;
}

std::string bothFilters(const std::string& filter, const std::string& term) {
  const std::string stripped = text::strip(filter);
  // An operand of & needs its own parentheses: objectClass=computer and (uSNChanged>=42) give
  // (&(objectClass=computer)(uSNChanged>=42)). Stripping comes first, so that a leading space does
  // not hide a parenthesis.
  const std::string first = stripped.starts_with("(") ? stripped : "(" + stripped + ")";
  return "(&" + first + term + ")";
}

}  // namespace vdc::incremental
