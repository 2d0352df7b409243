#include "common/value.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/failures.h"
#include "common/utf8.h"

namespace vdc {

namespace {

// Number of entries from which a Map has an index. set() and rebuildIndex() must use the same
// limit: the index appears with the twelfth entry and goes when an erase leaves eleven.
constexpr std::size_t kIndexThreshold = 12;

const char* typeName(Value::Type t) {
  switch (t) {
    case Value::Type::Null: return "NoneType";
    case Value::Type::Bool: return "bool";
    case Value::Type::Int: return "int";
    case Value::Type::Float: return "float";
    case Value::Type::String: return "str";
    case Value::Type::List: return "list";
    case Value::Type::Map: return "dict";
  }
  return "?";
}

// The value itself stays out of the message: it may be a password.
[[noreturn]] void wrongType(const Value& v, const char* wanted) {
  throw TypeFailure(std::string("expected ") + wanted + ", got " + typeName(v.type()));
}

void appendScalarRepr(std::string& out, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: out += "None"; return;
    case Value::Type::Bool: out += v.asBool() ? "True" : "False"; return;
    case Value::Type::Int: out += std::to_string(v.asInt()); return;
    case Value::Type::Float: out += floatText(v.asFloat()); return;
    case Value::Type::String: out += quoteText(v.asString()); return;
    default: return;  // containers are laid out by appendNested
  }
}

void appendRepr(std::string& out, const Value& v) {
  appendNested(out, v, appendScalarRepr, [](std::string& o, const std::string& key) { o += quoteText(key); });
}

// A uniquely held list or map with items: destroying it would destroy them.
// A moved-from handle is null, with a use count of 0.
bool ownsItemsAlone(const Value& v) {
  // The test for items also ends the work: a container that takeItemsApart() has emptied no longer
  // counts, so the destructor of its Value returns at once.
  if (v.isList()) return v.listPtr().use_count() == 1 && !v.asList().empty();
  if (v.isMap()) return v.mapPtr().use_count() == 1 && !v.asMap().empty();
  return false;
}

// Moves the uniquely held containers among v's items to `pending` and drops
// the rest, leaving v's own container empty.
void takeItemsApart(Value& v, std::vector<Value>& pending) {
  if (v.isList()) {
    for (Value& item : v.mutableList())
      if (ownsItemsAlone(item)) pending.push_back(std::move(item));
    // Items moved to `pending` are null by now, so clear() meets only scalars, empty containers
    // and handles that were shared.
    v.mutableList().clear();
  } else {
    for (auto& entry : v.mutableMap())
      if (ownsItemsAlone(entry.second)) pending.push_back(std::move(entry.second));
    v.mutableMap().clear();
  }
}

// One character of a text and whether it may be written as it is. A byte
// that is no part of valid UTF-8 counts as a character of its own.
struct Character {
  std::size_t length;
  // For a byte outside valid UTF-8 this is the byte's own value, which is what the escape shows.
  // Unsigned, as the %x of snprintf expects.
  unsigned codePoint;
  bool plain;
};

Character characterAt(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  if (byte < 0x80) return {1, byte, byte >= 0x20 && byte != 0x7f};
  char32_t cp;
  const std::size_t length = utf8::decode(text, i, cp);
  if (length == 0) return {1, byte, false};
  // Decoded characters here start at U+0080, so the first test rules out just the C1 controls.
  return {length, static_cast<unsigned>(cp), cp > 0x9f && cp != 0x2028 && cp != 0x2029};
}

// Appends the text with its control characters escaped; with a quote
// character, that quote and the backslash get a backslash too.
void appendEscaped(std::string& out, std::string_view text, char quote) {
  for (std::size_t i = 0; i < text.size();) {
    const Character c = characterAt(text, i);
    if (c.plain) {
      // Comparing one byte is enough, since no byte of a multi-byte sequence equals an ASCII
      // character. A `quote` of 0 leaves backslashes alone.
      if (quote && (text[i] == quote || text[i] == '\\')) out += '\\';
      out.append(text, i, c.length);
    } else if (c.codePoint == '\n') {
      out += "\\n";
    } else if (c.codePoint == '\r') {
      out += "\\r";
    } else if (c.codePoint == '\t') {
      out += "\\t";
    } else {
      // Above 0xff only U+2028 and U+2029 get here, so the longest escape is six characters plus
      // the terminator.
      char buf[8];
      std::snprintf(buf, sizeof buf, c.codePoint > 0xff ? "\\u%04x" : "\\x%02x", c.codePoint);
      out += buf;
    }
    i += c.length;
  }
}

}  // namespace

std::string quoteText(std::string_view text) {
  const bool hasSingle = text.find('\'') != std::string_view::npos;
  const bool hasDouble = text.find('"') != std::string_view::npos;
  // Double quotes are used only where they save escaping: it's becomes "it's", while a text with
  // both kinds gets single quotes and a backslash before each inner single one.
  const char quote = (hasSingle && !hasDouble) ? '"' : '\'';
  std::string out;
  out.reserve(text.size() + 2);
  out += quote;
  appendEscaped(out, text, quote);
  out += quote;
  return out;
}

std::string escapeControls(std::string_view text) {
  // Most texts need nothing: find the first character that does.
  std::size_t i = 0;
  while (i < text.size()) {
    const Character c = characterAt(text, i);
    if (!c.plain) break;
    i += c.length;
  }
  std::string out(text.substr(0, i));
  // The scan stopped at the start of a character, so the rest decodes just as it would within the
  // whole text.
  if (i < text.size()) appendEscaped(out, text.substr(i), 0);
  return out;
}

std::string floatText(double d) {
  // Shortest round-trip digits, fixed for exponents -4 to 15 and scientific
  // otherwise, as Python's repr writes them; a whole number keeps ".0".
  if (std::isnan(d)) return "nan";
  std::string text = fmt::format("{}", d);
  if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// ---------------------------------------------------------------- Value

Value::Value(ListPtr l) {
  // A null handle leaves the value Null, so that asList() and truthy() can dereference without a
  // test. A moved-from list or map Value keeps its kind with a null handle, so assign to it before
  // reading it again.
  if (l) data_ = std::move(l);
}
Value::Value(MapPtr m) {
  if (m) data_ = std::move(m);
}

Value::~Value() {
  if (!ownsItemsAlone(*this)) return;
  std::vector<Value> pending;
  takeItemsApart(*this, pending);
  while (!pending.empty()) {
    // Moved out before pop_back() because takeItemsApart() appends to `pending`, which may
    // reallocate. By the end of the round `next` is empty, so its own destructor has nothing to
    // take apart.
    Value next = std::move(pending.back());
    pending.pop_back();
    takeItemsApart(next, pending);
  }
}

Value Value::newList() { return Value(std::make_shared<List>()); }
Value Value::newMap() { return Value(std::make_shared<Map>()); }

Value Value::list(std::initializer_list<Value> items) {
  return Value(std::make_shared<List>(items));
}

Value Value::map(std::initializer_list<std::pair<std::string, Value>> items) {
  auto m = std::make_shared<Map>();
  // Items holding a list or map share it with the caller's Value. A repeated key keeps its first
  // place and takes the last value.
  for (const auto& [k, v] : items) m->set(k, v);
  return Value(std::move(m));
}

bool Value::asBool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  wrongType(*this, "bool");
}

std::int64_t Value::asInt() const {
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return *i;
  if (const bool* b = std::get_if<bool>(&data_)) return *b ? 1 : 0;
  wrongType(*this, "int");
}

double Value::asFloat() const {
  if (const double* d = std::get_if<double>(&data_)) return *d;
  if (const auto* i = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*i);
  if (const bool* b = std::get_if<bool>(&data_)) return *b ? 1.0 : 0.0;
  wrongType(*this, "float");
}

// The reference points into this Value and ends with it or with the next assignment to it.
const std::string& Value::asString() const {
  if (const auto* s = std::get_if<std::string>(&data_)) return *s;
  wrongType(*this, "str");
}

const List& Value::asList() const { return *listPtr(); }
const Map& Value::asMap() const { return *mapPtr(); }
// The handle is read through a const function but points to a non-const List, so it serves the
// changing access too.
List& Value::mutableList() { return *listPtr(); }
Map& Value::mutableMap() { return *mapPtr(); }

const ListPtr& Value::listPtr() const {
  if (const auto* l = std::get_if<ListPtr>(&data_)) return *l;
  wrongType(*this, "list");
}

const MapPtr& Value::mapPtr() const {
  if (const auto* m = std::get_if<MapPtr>(&data_)) return *m;
  wrongType(*this, "dict");
}

bool Value::truthy() const {
  switch (type()) {
    case Type::Null: return false;
    case Type::Bool: return std::get<bool>(data_);
    case Type::Int: return std::get<std::int64_t>(data_) != 0;
    // NaN differs from 0.0 and so counts as true; -0.0 is false.
    case Type::Float: return std::get<double>(data_) != 0.0;
    case Type::String: return !std::get<std::string>(data_).empty();
    case Type::List: return !std::get<ListPtr>(data_)->empty();
    case Type::Map: return !std::get<MapPtr>(data_)->empty();
  }
  return false;
}

// Two different failures are possible: a TypeFailure from asMap() when this is no map, a
// KeyFailure from at() when the key is absent.
const Value& Value::operator[](std::string_view key) const { return asMap().at(key); }

const Value& Value::operator[](std::size_t index) const {
  const List& l = asList();
  // A negative index given to the int overload arrives as a huge unsigned number and is refused
  // here as well.
  if (index >= l.size()) throw IndexFailure("list index out of range");
  return l[index];
}

Value Value::get(std::string_view key, Value fallback) const {
  if (!isMap()) return fallback;
  // The result is a copy of the member, but a list or map in it is still the shared object.
  return asMap().get(key, std::move(fallback));
}

bool Value::contains(std::string_view key) const { return isMap() && asMap().contains(key); }

Value Value::clone() const {
  if (isList()) {
    auto copy = std::make_shared<List>();
    copy->reserve(asList().size());
    // Recurses once per nesting level. A list held in two places becomes two separate copies, so
    // sharing inside the original is not reproduced.
    for (const Value& item : asList()) copy->push_back(item.clone());
    return Value(std::move(copy));
  }
  if (isMap()) {
    auto copy = std::make_shared<Map>();
    for (const auto& [k, item] : asMap()) copy->set(k, item.clone());
    return Value(std::move(copy));
  }
  return *this;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers come before the type comparison, which would otherwise tell 1, 1.0 and true apart.
  if (a.isNumber() && b.isNumber()) {
    if (a.isFloat() || b.isFloat()) return a.asFloat() == b.asFloat();
    return a.asInt() == b.asInt();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Value::Type::Null: return true;
    case Value::Type::String: return a.asString() == b.asString();
    case Value::Type::List: {
      // The same object is equal without a look at its items, even if it holds a NaN, which is
      // unequal to itself.
      if (a.listPtr() == b.listPtr()) return true;
      const List& la = a.asList();
      const List& lb = b.asList();
      if (la.size() != lb.size()) return false;
      for (std::size_t i = 0; i < la.size(); ++i)
        if (!(la[i] == lb[i])) return false;
      return true;
    }
    case Value::Type::Map: {
      if (a.mapPtr() == b.mapPtr()) return true;
      const Map& ma = a.asMap();
      const Map& mb = b.asMap();
      if (ma.size() != mb.size()) return false;
      // Order does not matter. Keys are unique within a map, so equal sizes and every key of one
      // found in the other mean the same key set.
      for (const auto& [k, v] : ma) {
        const Value* other = mb.find(k);
        if (!other || !(v == *other)) return false;
      }
      return true;
    }
    default: return false;  // numbers handled above
  }
}

std::string Value::plainText() const {
  // Only a text at the top stays bare; inside a list it is quoted, as in ['a'].
  if (isString()) return asString();
  return quotedText();
}

std::string Value::quotedText() const {
  std::string out;
  appendRepr(out, *this);
  return out;
}

// ---------------------------------------------------------------- Map

Map::Map(std::initializer_list<Entry> items) {
  // Going through set() merges repeated keys and builds the index when the limit is reached.
  for (const auto& [k, v] : items) set(k, v);
}

// The index is held by a unique_ptr and cannot be copied along, so the copy builds its own.
Map::Map(const Map& other) : entries_(other.entries_) { rebuildIndex(); }

Map& Map::operator=(const Map& other) {
  if (this != &other) {
    entries_ = other.entries_;
    rebuildIndex();
  }
  return *this;
}

std::ptrdiff_t Map::indexOf(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    // An existing index covers all entries, so a miss here is final and needs no scan.
    return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

void Map::rebuildIndex() {
  if (entries_.size() < kIndexThreshold) {
    index_.reset();
    return;
  }
  index_ = std::make_unique<std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>>();
  index_->reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
}

// The pointer leads into the entry vector: adding a new key or erasing one may leave it dangling,
// while changing an existing value does not.
Value* Map::find(std::string_view key) {
  const auto i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

const Value* Map::find(std::string_view key) const {
  const auto i = indexOf(key);
  return i < 0 ? nullptr : &entries_[static_cast<std::size_t>(i)].second;
}

Value& Map::at(std::string_view key) {
  if (Value* v = find(key)) return *v;
  throw KeyFailure(quoteText(key));
}

const Value& Map::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  throw KeyFailure(quoteText(key));
}

Value Map::get(std::string_view key, Value fallback) const {
  if (const Value* v = find(key)) return *v;
  return fallback;
}

void Map::set(std::string_view key, Value value) {
  if (Value* v = find(key)) {
    *v = std::move(value);
    return;
  }
  // The key text is copied and `value` is already a separate object before the vector grows, so
  // both may come from this map's own entries.
  entries_.emplace_back(std::string(key), std::move(value));
  // Earlier positions do not move on an append, so an existing index needs just the new one. A
  // first index is built from the vector, which already includes the new entry.
  if (index_) {
    index_->emplace(entries_.back().first, entries_.size() - 1);
  } else if (entries_.size() >= kIndexThreshold) {
    rebuildIndex();
  }
}

Value& Map::operator[](std::string_view key) {
  if (Value* v = find(key)) return *v;
  set(key, Value());
  // The key was absent, so set() has put it last.
  return entries_.back().second;
}

bool Map::erase(std::string_view key) {
  const auto i = indexOf(key);
  if (i < 0) return false;
  entries_.erase(entries_.begin() + i);
  // Entries behind the removed one have moved down by one, which makes their indexed positions
  // wrong. Erasing from an indexed map therefore costs time in proportion to its size.
  if (index_) rebuildIndex();
  return true;
}

Value Map::pop(std::string_view key) {
  const auto i = indexOf(key);
  if (i < 0) throw KeyFailure(quoteText(key));
  Value v = std::move(entries_[static_cast<std::size_t>(i)].second);
  // Only the value was moved out; the entry still has its key, so erase() finds it.
  erase(key);
  return v;
}

Value Map::pop(std::string_view key, Value fallback) {
  if (!contains(key)) return fallback;
  return pop(key);
}

std::vector<std::string> Map::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

void Map::clear() {
  entries_.clear();
  // An index left behind would report positions in a vector that is now empty.
  index_.reset();
}

}  // namespace vdc
