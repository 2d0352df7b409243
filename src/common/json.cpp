#include "common/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/failures.h"
#include "common/utf8.h"

namespace vdc {

namespace {

// Builds the Value directly from the parser's events: no intermediate
// nlohmann document, and no recursion of our own however deep the text nests.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Value result;
  std::string error;

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  bool number_integer(number_integer_t n) override { return add(Value(static_cast<long long>(n))); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<number_unsigned_t>(INT64_MAX)) return add(Value(static_cast<long long>(n)));
    return add(Value(static_cast<double>(n)));
  }
  bool number_float(number_float_t d, const string_t&) override { return add(Value(d)); }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }  // never produced by text input

  bool start_object(std::size_t) override { return open(Value::newMap()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::newList()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    return false;
  }

  // Hands each item of the top-level object's list `member` to `onItem`
  // once it is complete, instead of keeping it in the list.
  void streamItemsOf(std::string_view member, const std::function<void(Value)>* onItem) {
    streamedMember_ = member;
    onItem_ = onItem;
  }
  /// Whether the top-level value was an object whose streamed member was one list.
  bool streamed() const { return streamedList_ != nullptr && !declined_; }

 private:
  bool insideStreamedList() const {
    return streamedList_ != nullptr && stack_.size() == 2 && stack_.back().isList() &&
           &stack_.back().asList() == streamedList_;
  }
  bool add(Value v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Value& top = stack_.back();
    if (insideStreamedList()) {
      // A container item is handed over when it is closed.
      if (!v.isList() && !v.isMap()) (*onItem_)(std::move(v));
    } else if (top.isList()) {
      top.mutableList().push_back(std::move(v));
    } else {
      if (onItem_ && stack_.size() == 1 && key_ == streamedMember_) {
        if (streamedList_ != nullptr || !v.isList()) declined_ = true;
        else streamedList_ = &v.asList();
      }
      top.mutableMap().set(key_, std::move(v));
    }
    return true;
  }
  bool open(Value container) {
    if (stack_.size() == MAX_VALUE_NESTING) {
      error = "nested deeper than " + std::to_string(MAX_VALUE_NESTING) + " levels";
      return false;
    }
    add(container);  // handles share the object, so filling it later is seen by the parent
    stack_.push_back(std::move(container));
    return true;
  }
  bool close() {
    Value closed = std::move(stack_.back());
    stack_.pop_back();
    if (insideStreamedList()) (*onItem_)(std::move(closed));
    return true;
  }

  std::vector<Value> stack_;
  std::string key_;
  std::string_view streamedMember_;
  const std::function<void(Value)>* onItem_ = nullptr;
  const List* streamedList_ = nullptr;
  bool declined_ = false;
};

const char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xf];
  out += kHex[(unit >> 8) & 0xf];
  out += kHex[(unit >> 4) & 0xf];
  out += kHex[unit & 0xf];
}

// The text itself stays out of the message: it may be a password.
[[noreturn]] void notUtf8(std::string_view text, std::size_t at) {
  throw ValueFailure("Text is not valid UTF-8 (at byte " + std::to_string(at + 1) + " of " +
                     std::to_string(text.size()) + ")");
}

// Decodes one UTF-8 sequence starting at text[i]; advances i past it.
std::uint32_t decodeUtf8(std::string_view text, std::size_t& i) {
  char32_t cp;
  const std::size_t length = utf8::decode(text, i, cp);
  if (length == 0) notUtf8(text, i);
  i += length;
  return cp;
}

void appendJsonString(std::string& out, std::string_view text) {
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\') {
      out += c;  // the common case, the slash included
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      default: break;
    }
    const std::uint32_t cp = decodeUtf8(text, i);
    if (cp >= 0x10000) {
      const std::uint32_t v = cp - 0x10000;
      appendEscape(out, 0xd800 + (v >> 10));
      appendEscape(out, 0xdc00 + (v & 0x3ff));
    } else {
      appendEscape(out, cp);
    }
  }
  out += '"';
}

void appendJsonScalar(std::string& out, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: out += "null"; return;
    case Value::Type::Bool: out += value.asBool() ? "true" : "false"; return;
    case Value::Type::Int: {
      char buf[24];
      auto res = std::to_chars(buf, buf + sizeof buf, value.asInt());
      out.append(buf, res.ptr);
      return;
    }
    case Value::Type::Float: {
      const double d = value.asFloat();
      // The spellings other JSON writers of the same family accept back.
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
      else out += floatText(d);
      return;
    }
    case Value::Type::String: appendJsonString(out, value.asString()); return;
    default: return;  // containers are laid out by appendNested
  }
}

}  // namespace

Value parseJson(std::string_view text) {
  ValueBuilder builder;
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok) {
    throw ValueFailure(builder.error.empty() ? std::string("Invalid JSON text") : "Invalid JSON text: " + builder.error);
  }
  return builder.result;
}

Value parseJsonStreamingList(std::string_view text, std::string_view member,
                             const std::function<void(Value)>& onItem) {
  ValueBuilder builder;
  builder.streamItemsOf(member, &onItem);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                            nlohmann::json::input_format_t::json, true);
  if (!ok || !builder.result.isMap() || !builder.streamed()) return {};
  return builder.result;
}

void appendJsonText(std::string& out, const Value& value) {
  appendNested(out, value, appendJsonScalar, appendJsonString);
}

std::string toJsonText(const Value& value) {
  std::string out;
  appendJsonText(out, value);
  return out;
}

}  // namespace vdc
