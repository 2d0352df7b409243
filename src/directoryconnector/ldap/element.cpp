/*
 * Converts what a directory search yields into elements and answers reads of them by name.
 * Element::of fills the element, flattened() lays its DN, type and attributes out as one map for
 * the log, and member() gives the answers of that map without building it, so the precedence rules
 * of the two must change together. The getters build on member(); the masking functions leave
 * their input as it is and return a copy.
 */
#include "directoryconnector/ldap/element.h"

#include <cstdint>
#include <vector>

#include "common/failures.h"
#include "common/logging/logging.h"
#include "common/text.h"

namespace vdc::ldap {

namespace {

// Walks the set because its own lookup is case-sensitive: with "unicodePwd" listed, an attribute
// returned as "UNICODEPWD" must still match.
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
  // An empty value stays as it is, so the log still shows that a secret is unset: ["abc", ""]
  // becomes the mask followed by "".
  if (!value.isList()) return value.truthy() ? masked : value;
  Value list = Value::newList();
  for (const Value& item : value.asList()) list.mutableList().push_back(item.truthy() ? masked : item);
  return list;
}

Value maskSecrets(const Value& result, const SecretAttributes& secrets) {
  if (!result.isMap() || secrets.empty()) return result;
  return maskMap(result, secrets, 1);
}

namespace {

const char* const kDnMember = "dn";
const char* const kTypeMember = "type";

// A reference's search result as the log shows it, and its element's map.
Value referenceMap(const Value& attributes) {
  Value map = Value::map({{kTypeMember, "searchResRef"}});
  for (const auto& [name, value] : attributes.asMap()) map.mutableMap().set(name, value);
  return map;
}

}  // namespace

Element Element::of(const SearchEntry& entry, bool paged, const SecretAttributes& secrets) {
  Element element;
  element.paged = paged;
  if (entry.isReference) {
    element.isReference = true;
    Value uris = Value::newList();
    for (const std::string& uri : entry.uris) uris.mutableList().emplace_back(uri);
    element.attributes = Value::map({{"uri", std::move(uris)}});
    return element;
  }
  element.dn = entry.dn;
  element.attributes = entry.attributes;
  // The level is asked first so that the source map is not built for nothing; paged entries and
  // references write no line here.
  if (!paged && logger().isEnabledFor(logging::DEBUG)) {
    const Value source = Value::map({{kDnMember, entry.dn}, {"attributes", entry.attributes}});
    logger().debug("elemDict is: {0:r}", SecretsMasked{source, secrets});
  }
  return element;
}

Value Element::flattened() const {
  if (isReference) return referenceMap(attributes);
  Value result = Value::map({{kDnMember, dn}});
  Map& flat = result.mutableMap();
  if (paged) flat.set(kTypeMember, "searchResEntry");
  for (const auto& [name, values] : attributes.asMap()) {
    // An entry without a DN has put a falsy "" under "dn", which an attribute called "dn" may
    // replace. The lookup is by exact name, so "DN" becomes a member beside it.
    const Value* existing = flat.find(name);
    if (existing && existing->truthy()) continue;  // a set DN or type wins
    flat.set(name, values);
  }
  return result;
}

std::optional<Value> Element::member(std::string_view name) const {
  // As flattened() would answer, without building it for every read.
  const Map& members = attributes.asMap();
  // Empty for an unpaged entry, which makes "type" an ordinary attribute name there.
  const std::string_view type = isReference ? "searchResRef" : paged ? "searchResEntry" : "";
  const auto dnMember = [&]() -> Value {
    if (dn.empty())
      if (const Value* attribute = members.find(kDnMember)) return *attribute;
    return Value(dn);
  };
  if (!isReference && name == kDnMember) return dnMember();
  if (!type.empty() && name == kTypeMember) return Value(type);
  // Exact names go before matches without case: asking for "DN" gives an attribute written "DN" if
  // there is one, and otherwise the entry's name.
  if (const Value* exact = members.find(name)) return *exact;
  if (!isReference && text::equalsIgnoringCase(name, kDnMember)) return dnMember();
  if (!type.empty() && text::equalsIgnoringCase(name, kTypeMember)) return Value(type);
  for (const auto& [member, value] : members)
    if (text::equalsIgnoringCase(member, name)) return value;
  return std::nullopt;
}

// The result points into `attributes` and is good only as long as that map lives unchanged.
const Value* findMember(const Value& attributes, std::string_view attribute) {
  const Map& members = attributes.asMap();
  if (const Value* exact = members.find(attribute)) return exact;
  for (const auto& [name, value] : members)
    if (text::equalsIgnoringCase(name, attribute)) return &value;
  return nullptr;
}

void ReferenceLog::skip(const Element& reference) {
  // Active Directory answers a search from the domain root with the same
  // references on every run; one line each says enough.
  const Value shown = reference.flattened();
  // The key is the whole quoted map, so the same URLs in another order count as a new reference.
  if (seen_.insert(shown.quotedText()).second)
    logger().warning("Skipping reference to different server: {:r}", shown);
}

Value getAttributeFromElement(const Element& element, std::string_view attribute, bool flatten) {
  std::optional<Value> member = element.member(attribute);
  if (!member) throw KeyFailure(quoteText(attribute));
  if (flatten && member->isList()) return (*member)[0];
  return std::move(*member);
}

std::optional<Value> findAttributeInElement(const Element& element, std::string_view attribute) {
  std::optional<Value> value = element.member(attribute);
  if (!value || !value->isList()) return value;
  // Checked first because front() on an empty list is undefined.
  if (value->asList().empty()) return std::nullopt;
  return value->asList().front();
}

}  // namespace vdc::ldap
