/*
 * Flattens search results into elements, reads attributes from them, masks secrets for the log and
 * checks that a search yields usable entries. The check pulls the generator to its end, passing
 * references to a log that drops repeats and testing each remaining element for the id attribute.
 * Its verdict comes only after the last element, so the warning covers the whole result. Member
 * lookup ignores case as a second choice, and both attribute readers and the id test share it.
 */
#include "directoryconnector/ldap/element.h"

#include <cstdint>
#include <vector>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"

namespace vdc::ldap {

namespace {

// The set is ordered with regard to case, so its own find would miss "Password" for "password";
// hence the scan over all names.
bool isSecret(const std::string& name, const SecretAttributes& secrets) {
  for (const std::string& secret : secrets)
    if (text::equalsIgnoringCase(name, secret)) return true;
  return false;
}

/// A copy of the map with the secret members masked; `depth` allows one level
/// of nested attribute maps.
Value maskMap(const Value& map, const SecretAttributes& secrets, int depth) {
  Value copy = Value::newMap();
  for (const auto& [key, value] : map.asMap()) {
    if (isSecret(key, secrets)) {
      copy.mutableMap().set(key, maskedSecret(value));
    } else if (depth > 0 && value.isMap() && (key == "attributes" || key == "entry_attributes")) {
      copy.mutableMap().set(key, maskMap(value, secrets, depth - 1));
    } else {
      copy.mutableMap().set(key, value);
    }
  }
  return copy;
}

}  // namespace

Value maskedSecret(const Value& value) {
  const Value masked(logging::SECRET_REPLACEMENT_STRING);
  // Empty values stay visible, so the log still shows that a secret is unset: ["a", ""] becomes
  // the replacement text followed by "".
  if (!value.isList()) return value.truthy() ? masked : value;
  Value list = Value::newList();
  for (const Value& item : value.asList()) list.mutableList().push_back(item.truthy() ? masked : item);
  return list;
}

Value maskSecrets(const Value& result, const SecretAttributes& secrets) {
  if (!result.isMap() || secrets.empty()) return result;
  return maskMap(result, secrets, 1);
}

bool isPlainEntry(const Value& result) {
  return result.isMap() && result.contains("entry_dn") && !result.contains("type");
}

Value entryDn(const Value& result) {
  if (!result.isMap()) return Value();
  if (isPlainEntry(result)) return result.get("entry_dn");
  return result.get("dn");
}

Value convertElementToDict(Value element, const SecretAttributes& secrets) {
  if (!element.isMap()) return element;
  Value source = element;
  if (isPlainEntry(element)) {
    // Brings a plain entry into the "dn" and "attributes" shape, so that one flattening below
    // serves both kinds of search.
    source = Value::map({{"dn", element.get("entry_dn")}, {"attributes", element.get("entry_attributes")}});
    logger().debug("elemDict is: {0:r}", SecretsMasked{source, secrets});
  }
  // A new map, so that the search result itself stays as it was delivered.
  Value result = Value::newMap();
  Map& flat = result.mutableMap();
  // Held back until all other members are in place, so that their precedence does not depend on
  // the order of the map. A value that is not a map is left out of the result.
  Value attributes;
  for (const auto& [key, value] : source.asMap()) {
    if (key == "attributes") {
      attributes = value;
    } else {
      flat.set(key, value);
    }
  }
  if (attributes.isMap()) {
    for (const auto& [name, values] : attributes.asMap()) {
      // With "dn" set to "CN=a" at the top, an attribute "dn" is skipped; had the top-level value
      // been empty, the attribute would replace it. This lookup uses the exact name, unlike
      // findMember.
      const Value* existing = flat.find(name);
      if (existing && existing->truthy()) continue;  // a set top-level member wins
      flat.set(name, values);
    }
  }
  return result;
}

// The pointer leads into the element, so it must not outlive the element or a change to its
// members. An exact match wins over an earlier member that differs only in case.
const Value* findMember(const Value& element, std::string_view attribute) {
  const Map& members = element.asMap();
  if (const Value* exact = members.find(attribute)) return exact;
  // Attribute names compare without regard to case (RFC 4512): the
  // directory may write "dNSHostName" where the settings say "dnshostname".
  for (const auto& [name, value] : members)
    if (text::equalsIgnoringCase(name, attribute)) return &value;
  return nullptr;
}

bool isReference(const Value& result) {
  // Asked of every search result: read in place, nothing built.
  const Value* type = result.isMap() ? result.asMap().find("type") : nullptr;
  return type && type->isString() && type->asString() == "searchResRef";
}

void ReferenceLog::skip(const Value& reference) {
  // Active Directory answers a search from the domain root with the same
  // references on every run; one line each says enough.
  if (seen_.insert(reference.quotedText()).second)
    logger().warning("Skipping reference to different server: {:r}", reference);
}

namespace {

// Bounds the length of the warning; the count still includes the entries not named.
constexpr std::size_t kNamedEntries = 5;

/// Entries without the attribute that a run reads the client id from.
struct EntriesWithoutId {
  std::int64_t count = 0;
  std::vector<std::string> first;

  void check(const Value& element, const std::string& attribute) {
    // An empty attribute name turns the test off, so the count stays zero and the check cannot end
    // with status 1.
    if (attribute.empty() || findMember(element, attribute)) return;
    ++count;
    const Value dn = entryDn(element);
    if (first.size() < kNamedEntries) first.push_back(dn.isString() ? dn.asString() : dn.plainText());
  }
  void report(const std::string& attribute) const {
    if (count == 0) return;
    std::string names;
    for (const std::string& dn : first) names += (names.empty() ? "" : "; ") + quoteText(dn);
    logger().warning(
        "{} of the entries have no {} to take the client id from, and a run ends at the first of them; add "
        "'({}=*)' to directory -> search_query_computers to leave them out. {}: {}",
        count, quoteText(attribute), attribute, count > static_cast<std::int64_t>(first.size()) ? "The first" : "They",
        names);
  }
};

}  // namespace

void checkConnectionToDirectory(Generator<Value>& elements, const SecretAttributes& secrets,
                                const std::string& idAttribute) {
  std::int64_t count = 0;
  ReferenceLog references;
  EntriesWithoutId withoutId;
  try {
    for (const Value& element : elements) {
      if (isReference(element)) {
        references.skip(element);
        continue;
      }
      ++count;
      logger().debug("Picked up element #{0}: {1}", count, SecretsMasked{element, secrets});
      withoutId.check(element, idAttribute);
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    logger().exception("{}", describeFailure(e));
    throw;
  }
  logger().info("The current settings matched {0} elements.", count);
  // Tested before the id report, since a result of references alone also leaves the count at zero.
  if (count == 0) {
    logger().warning("No elements found. Does your search criteria fit?");
    throw Failure("No elements found. Does your search criteria fit?");
  }
  withoutId.report(idAttribute);
  if (withoutId.count > 0) throw ExitRequest(1);
}

Value getAttributeFromElement(const Value& element, std::string_view attribute, bool flatten) {
  const Value* member = findMember(element, attribute);
  if (!member) throw KeyFailure(quoteText(attribute));
  // With flatten, ["a", "b"] gives "a"; without it the whole list is returned.
  if (flatten && member->isList()) return (*member)[0];
  return *member;
}

const Value* findAttributeInElement(const Value& element, std::string_view attribute) {
  const Value* value = findMember(element, attribute);
  if (!value || !value->isList()) return value;
  // The result points at the list's own first item, so nothing is copied and the element must stay
  // alive while it is used.
  return value->asList().empty() ? nullptr : &value->asList().front();
}

}  // namespace vdc::ldap
