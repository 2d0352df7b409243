/*
 * Collects the attribute names a directory defines, in two reads on one connection. The root DSE
 * gives the DN of the schema entry, and each attributeTypes value of that entry is then scanned
 * for its NAME part. The names end up lower-cased in one set, so a caller must lower-case a name
 * before looking it up. A DirectoryFailure on either read, or a result without names, becomes
 * nullopt, which means "unknown" and not "no attributes".
 */
#include "directoryconnector/ldap/schema.h"

#include "common/logging/logging.h"
#include "common/text.h"
#include "common/value.h"
#include "directoryconnector/ldap/connection.h"
#include "directoryconnector/ldap/element.h"

namespace vdc::ldap {

namespace {

/// The texts of an attribute's values; none when the entry lacks it.
std::vector<std::string> valuesOf(const SearchEntry& entry, std::string_view attribute) {
  std::vector<std::string> values;
  // A member that is not a list is treated like a missing one: both give an empty vector.
  if (const Value* found = findMember(entry.attributes, attribute); found && found->isList())
    for (const Value& value : found->asList()) values.push_back(value.plainText());
  return values;
}

/// Skips blanks; true when something is left.
bool skipBlanks(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  return at < text.size();
}

/// The quoted string at `at` ('name'), without its quotes; `at` moves past it.
std::optional<std::string> quotedAt(std::string_view text, std::size_t& at) {
  if (!skipBlanks(text, at) || text[at] != '\'') return std::nullopt;
  // On failure `at` has passed the blanks but not the quote; an unclosed quote therefore ends a
  // caller's loop instead of yielding a partial name.
  const std::size_t end = text.find('\'', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string value(text.substr(at + 1, end - at - 1));
  at = end + 1;
  return value;
}

}  // namespace

std::vector<std::string> attributeTypeNames(std::string_view description) {
  std::vector<std::string> names;
  // The keyword stands alone, outside the quoted texts (a DESC may say NAME).
  std::size_t at = 0;
  bool quoted = false;
  for (; at < description.size(); ++at) {
    if (description[at] == '\'') quoted = !quoted;
    if (quoted || description.compare(at, 4, "NAME") != 0) continue;
    // Blanks on both sides rule out NAME inside a longer word. Without a match `at` runs to the
    // end and no names are returned.
    if (at > 0 && description[at - 1] == ' ' && at + 4 < description.size() && description[at + 4] == ' ') break;
  }
  if (at >= description.size()) return names;
  at += 4;
  if (!skipBlanks(description, at)) return names;
  // NAME 'cn' has no parenthesis and gives one name. For NAME ( 'cn' 'commonName' ) the loop below
  // takes both and stops at the closing parenthesis, where quotedAt finds no quote.
  if (description[at] != '(') {
    if (auto name = quotedAt(description, at)) names.push_back(std::move(*name));
    return names;
  }
  ++at;
  while (auto name = quotedAt(description, at)) names.push_back(std::move(*name));
  return names;
}

std::optional<std::set<std::string>> readAttributeTypeNames(DirectoryConnection& connection) {
  try {
    const std::optional<SearchEntry> root = connection.readEntry("", {"subschemaSubentry"});
    const std::vector<std::string> subschema = root ? valuesOf(*root, "subschemaSubentry") : std::vector<std::string>{};
    if (subschema.empty()) {
      logger().debug("The directory names no schema entry; mapped attribute names are not checked");
      return std::nullopt;
    }
    const std::optional<SearchEntry> schema = connection.readEntry(subschema.front(), {"attributeTypes"});
    std::set<std::string> names;
    if (schema)
      for (const std::string& description : valuesOf(*schema, "attributeTypes"))
        for (const std::string& name : attributeTypeNames(description)) names.insert(text::lower(name));
    // An empty set would make every mapped name look unknown to the directory, so it is reported
    // as nullopt.
    if (names.empty()) {
      logger().debug("The directory shows no attribute types; mapped attribute names are not checked");
      return std::nullopt;
    }
    return names;
  } catch (const DirectoryFailure& e) {
    // Some directories keep their schema from ordinary accounts.
    logger().debug("The directory's schema could not be read ({}); mapped attribute names are not checked",
                   e.what());
    return std::nullopt;
  }
}

}  // namespace vdc::ldap
