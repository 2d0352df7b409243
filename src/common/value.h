// The dynamic value of settings, directory elements, actions and server answers.
//
// Lists and maps have reference semantics: copying a Value that holds a list or
// a map copies the handle, not the contents, so every reader of a settings
// branch sees (and changes) the one shared object. Use clone() for a deep copy.
// A const Value gives read-only access; changes go through the named mutable
// accessors (mutableList(), mutableMap()) of a non-const Value, so every
// in-place change is visible at its call site.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vdc {

class Value;
class Map;
using List = std::vector<Value>;
using ListPtr = std::shared_ptr<List>;
using MapPtr = std::shared_ptr<Map>;

/// The deepest nesting of lists and maps that the readers of JSON and YAML
/// texts build: far beyond any real document, and shallow enough for the
/// readers of values that recurse (clone(), comparison).
inline constexpr std::size_t MAX_VALUE_NESTING = 512;

class Value {
 public:
  enum class Type { Null, Bool, Int, Float, String, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int i) : data_(static_cast<std::int64_t>(i)) {}
  Value(long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(long long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned i) : data_(static_cast<std::int64_t>(i)) {}
  Value(unsigned long i) : data_(static_cast<std::int64_t>(i)) {}
  Value(double d) : data_(d) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(ListPtr l);
  Value(MapPtr m);

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  /// Takes a deep value apart level by level instead of recursing, so that no
  /// nesting depth can exhaust the stack.
  ~Value();

  /// A new, empty list or map (each call makes a separate object).
  static Value newList();
  static Value newMap();
  static Value list(std::initializer_list<Value> items);
  static Value map(std::initializer_list<std::pair<std::string, Value>> items);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool isNull() const { return type() == Type::Null; }
  bool isBool() const { return type() == Type::Bool; }
  bool isInt() const { return type() == Type::Int; }
  bool isFloat() const { return type() == Type::Float; }
  bool isNumber() const { return isInt() || isFloat() || isBool(); }
  bool isString() const { return type() == Type::String; }
  bool isList() const { return type() == Type::List; }
  bool isMap() const { return type() == Type::Map; }

  /// Typed access; a value of another kind raises a TypeFailure naming `what`.
  bool asBool() const;
  std::int64_t asInt() const;  // bools count as 0 and 1
  double asFloat() const;      // ints and bools widen
  const std::string& asString() const;
  const List& asList() const;
  const Map& asMap() const;
  /// The shared list or map, open to change (every Value sharing it sees the change).
  List& mutableList();
  Map& mutableMap();
  /// The shared handle itself, as a copy of this Value would hold it.
  const ListPtr& listPtr() const;
  const MapPtr& mapPtr() const;

  /// The truth rule: false, null, 0, 0.0 and an empty text, list or map are false.
  bool truthy() const;
  explicit operator bool() const = delete;  // use truthy() so the rule is visible

  /// Map member access. operator[] on a missing key raises a KeyFailure.
  const Value& operator[](std::string_view key) const;
  /// List item access; a missing index raises an IndexFailure.
  const Value& operator[](std::size_t index) const;
  const Value& operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  /// Member or `fallback` when this is no map or the key is absent.
  Value get(std::string_view key, Value fallback = {}) const;
  bool contains(std::string_view key) const;

  /// A deep copy: lists and maps are copied recursively.
  Value clone() const;

  /// Python-style equality: numbers compare by value across int, float and bool.
  friend bool operator==(const Value& a, const Value& b);

  /// The plain text form: texts as they are, None/True/False, containers quoted.
  std::string plainText() const;
  /// The quoted form: texts between quotes, containers with quoted items.
  std::string quotedText() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, ListPtr, MapPtr> data_;
};

/// An insertion-ordered map from text keys to values.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  Map() = default;
  Map(std::initializer_list<Entry> items);
  Map(const Map& other);
  Map& operator=(const Map& other);
  Map(Map&&) noexcept = default;
  Map& operator=(Map&&) noexcept = default;

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  bool contains(std::string_view key) const { return find(key) != nullptr; }
  Value* find(std::string_view key);
  const Value* find(std::string_view key) const;
  /// The member; raises a KeyFailure when absent.
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  Value get(std::string_view key, Value fallback = {}) const;
  /// Sets a member: an existing key keeps its place, a new key goes last.
  void set(std::string_view key, Value value);
  /// The member, inserted as null at the end when absent.
  Value& operator[](std::string_view key);
  /// Removes the member; returns whether it was there.
  bool erase(std::string_view key);
  /// Removes and returns the member; raises a KeyFailure when absent.
  Value pop(std::string_view key);
  /// Removes and returns the member, or `fallback` when absent.
  Value pop(std::string_view key, Value fallback);
  std::vector<std::string> keys() const;
  void clear();

 private:
  std::ptrdiff_t indexOf(std::string_view key) const;
  void rebuildIndex();

  std::vector<Entry> entries_;
  // Large maps get a hash index; the small maps that make up most elements
  // and actions are scanned, which is faster for a handful of keys.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const noexcept { return std::hash<std::string_view>{}(key); }
  };
  // Transparent lookup: finding a key by string_view allocates nothing.
  std::unique_ptr<std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>>> index_;
};

/// Appends the nested form of a value without recursion: a list as "[" items
/// "]", a map as "{" key ": " item "}", separated by ", "; `leaf(out, value)`
/// writes every value that is neither, `key(out, text)` every map key.
template <typename LeafWriter, typename KeyWriter>
void appendNested(std::string& out, const Value& value, LeafWriter&& leaf, KeyWriter&& key) {
  struct Open {
    const Value* container;
    std::size_t next;
  };
  std::vector<Open> open;
  for (const Value* current = &value; current != nullptr;) {
    if (current->isList() || current->isMap()) {
      out += current->isList() ? '[' : '{';
      open.push_back({current, 0});
    } else {
      leaf(out, *current);
    }
    current = nullptr;
    while (current == nullptr && !open.empty()) {
      Open& top = open.back();
      const bool isList = top.container->isList();
      const std::size_t size = isList ? top.container->asList().size() : top.container->asMap().size();
      if (top.next == size) {
        out += isList ? ']' : '}';
        open.pop_back();
        continue;
      }
      if (top.next > 0) out += ", ";
      if (isList) {
        current = &top.container->asList()[top.next];
      } else {
        const auto& entry = *(top.container->asMap().begin() + static_cast<std::ptrdiff_t>(top.next));
        key(out, entry.first);
        out += ": ";
        current = &entry.second;
      }
      ++top.next;
    }
  }
}

/// Quoted form of a text, as Python's repr writes it: control characters
/// escaped as escapeControls writes them.
std::string quoteText(std::string_view text);
/// The text with every character that could end a line or steer a terminal
/// written as an escape: C0 controls and DEL ("\n", "\r", "\t", "\x1b"),
/// C1 controls U+0080 to U+009F ("\x9b"), U+2028 and U+2029 ("\u2028"), and
/// each byte that is no part of valid UTF-8 ("\xff"). Everything else, the
/// backslash included, stays as it is. For texts from outside (the directory,
/// the server) in messages and reports.
std::string escapeControls(std::string_view text);
/// Shortest text that reads back as the same double, always with a fraction or exponent.
std::string floatText(double d);

}  // namespace vdc
