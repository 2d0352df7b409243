#include "directoryconnector/incremental/tracking.h"

#include <charconv>
#include <optional>
#include <set>

#include "common/logging/logging.h"
#include "common/text.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/dn.h"

namespace vdc::incremental {

namespace {

// The values of an attribute of an entry, found without regard to case.
const Value* valuesOf(const ldap::SearchEntry& entry, std::string_view name) {
  for (const auto& [key, values] : entry.attributes.asMap())
    if (text::lower(key) == text::lower(std::string(name))) return &values;
  return nullptr;
}

std::string firstValue(const ldap::SearchEntry& entry, std::string_view name) {
  const Value* values = valuesOf(entry, name);
  if (!values || !values->isList() || values->asList().empty()) return {};
  return values->asList().front().plainText();
}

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
      const bool holds = base == name || (base.size() > name.size() && base.ends_with("," + name));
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

DirectoryMarks readDirectoryMarks(ldap::DirectoryConnection& connection, const std::string& searchBase,
                                  const std::string& address) {
  DirectoryMarks marks;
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
  const std::string context = namingContextOf(*rootDse, searchBase);
  if (context.empty()) {
    marks.why = "the root DSE names no naming context that holds the search base";
    return marks;
  }
  const std::optional<ldap::SearchEntry> suffix = connection.readEntry(context, {"entryUUID", "entryCSN", "contextCSN"});
  const std::string uuid = suffix ? firstValue(*suffix, "entryUUID") : "";
  if (uuid.empty()) {
    marks.why = "the naming context shows no entryUUID";
    return marks;
  }
  marks.identity = "naming context " + context + ", entryUUID " + uuid;
  marks.anchorAttribute = "entryUUID";
  if (firstValue(*suffix, "entryCSN").empty()) {
    marks.why = "the directory shows no entryCSN";
    return marks;
  }
  marks.tracking = Tracking::EntryCsn;
  // With several providers each has its contextCSN; the lowest is safe for all.
  if (const Value* contextCsns = valuesOf(*suffix, "contextCSN"); contextCsns && contextCsns->isList()) {
    for (const Value& csn : contextCsns->asList()) {
      const std::string value = csn.plainText();
      if (marks.markBefore.empty() || value < marks.markBefore) marks.markBefore = value;
    }
  }
  return marks;
}

bool markBefore(Tracking tracking, const std::string& a, const std::string& b) {
  if (tracking == Tracking::UsnChanged) {
    const auto x = number(a), y = number(b);
    if (!x || !y) return true;
    return *x < *y;
  }
  return a < b;
}

std::string changedSince(Tracking tracking, const std::string& mark) {
  if (tracking == Tracking::UsnChanged) {
    const auto n = number(mark);
    return fmt::format("(uSNChanged>={})", n ? *n + 1 : 0);
  }
  // A CSN holds only digits, '.', '#', 'Z' and hex digits: nothing to
  // escape. The filter language has no ">", so the mark itself is left out.
  return "(&(entryCSN>=" + mark + ")(!(entryCSN=" + mark + ")))";
}

std::string bothFilters(const std::string& filter, const std::string& term) {
  const std::string stripped = text::strip(filter);
  const std::string first = stripped.starts_with("(") ? stripped : "(" + stripped + ")";
  return "(&" + first + term + ")";
}

}  // namespace vdc::incremental
