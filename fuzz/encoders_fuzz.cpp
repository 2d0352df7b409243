// The two encoders of a request: the JSON text of an action must read back as
// the same action with an independent JSON parser and with our own, and the
// percent-encoded query string (and the logging's percent-encoded secrets)
// must decode back to the exact bytes with an independent URL decoder.
//
// The input is read as a recipe for an action: its method and params, with
// nested lists and maps, texts of any bytes, whole and floating numbers.
#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/failures.h"
#include "common/json.h"
#include "common/logging/secrets.h"
#include "directoryconnector/vesk/jsonrpc.h"
#include "directoryconnector/vesk/session.h"
#include "fuzz_target.h"

namespace {

using vdc::Value;
using vdc::fuzz::require;
using Json = nlohmann::ordered_json;

class Recipe {
 public:
  Recipe(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint64_t word() {
    std::uint64_t w = 0;
    for (int i = 0; i < 8; ++i) w = (w << 8) | byte();
    return w;
  }
  std::string text() {
    const std::size_t length = std::min<std::size_t>(byte(), size_ - at_);
    std::string t(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return t;
  }

  Value value(int depth) {
    constexpr int kDeepest = 8;
    switch (byte() % 7) {
      case 0: return {};
      case 1: return Value(byte() % 2 == 1);
      case 2: return Value(static_cast<long long>(word()));
      case 3: return number();
      case 4: return Value(text());
      case 5: return depth < kDeepest ? list(depth + 1) : Value();
      default: return depth < kDeepest ? map(depth + 1) : Value();
    }
  }

  Value list(int depth) {
    Value items = Value::newList();
    for (int n = byte() % 8; n > 0; --n) items.mutableList().push_back(value(depth));
    return items;
  }

 private:
  // JSON has no spelling for NaN and the infinities; the program's values
  // come from the directory and the settings as texts and whole numbers.
  Value number() {
    const std::uint64_t bits = word();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return Value(std::isfinite(d) ? d : 0.5);
  }

  Value map(int depth) {
    Value members = Value::newMap();
    for (int n = byte() % 8; n > 0; --n) {
      std::string key = text();
      members.mutableMap().set(key, value(depth));
    }
    return members;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Decided by the independent JSON library, which refuses to write a text
// that is not UTF-8.
bool isUtf8(const std::string& t) {
  try {
    (void)Json(t).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Whether every text of the value, map keys included, is UTF-8. Asked of the
// action as built: a text of the recipe may have been replaced since.
bool allUtf8(const Value& v) {
  if (v.isString()) return isUtf8(v.asString());
  if (v.isList()) return std::all_of(v.asList().begin(), v.asList().end(), allUtf8);
  if (v.isMap()) {
    for (const auto& [key, item] : v.asMap())
      if (!isUtf8(key) || !allUtf8(item)) return false;
  }
  return true;
}

bool same(const Value& v, const Json& j) {
  switch (v.type()) {
    case Value::Type::Null: return j.is_null();
    case Value::Type::Bool: return j.is_boolean() && j.get<bool>() == v.asBool();
    case Value::Type::Int:
      if (j.is_number_unsigned()) return v.asInt() >= 0 && j.get<std::uint64_t>() == std::uint64_t(v.asInt());
      return j.is_number_integer() && j.get<std::int64_t>() == v.asInt();
    case Value::Type::Float:
      return j.is_number_float() && j.get<double>() == v.asFloat() &&
             std::signbit(j.get<double>()) == std::signbit(v.asFloat());
    case Value::Type::String: return j.is_string() && j.get<std::string>() == v.asString();
    case Value::Type::List: {
      if (!j.is_array() || j.size() != v.asList().size()) return false;
      for (std::size_t i = 0; i < j.size(); ++i)
        if (!same(v.asList()[i], j[i])) return false;
      return true;
    }
    case Value::Type::Map: {
      if (!j.is_object() || j.size() != v.asMap().size()) return false;
      auto member = j.begin();
      for (const auto& [key, item] : v.asMap()) {
        if (member.key() != key || !same(item, member.value())) return false;
        ++member;
      }
      return true;
    }
  }
  return false;
}

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string urlDecoded(const std::string& encoded) {
  static CURL* const curl = curl_easy_init();
  int length = 0;
  char* decoded = curl_easy_unescape(curl, encoded.data(), static_cast<int>(encoded.size()), &length);
  if (!decoded) vdc::fuzz::fail("the URL decoder decodes", encoded);
  std::string out(decoded, static_cast<std::size_t>(length));
  curl_free(decoded);
  return out;
}

// Every byte outside `kept` as "%" and two upper-case hex digits, and the
// decoder gives the original back.
void checkPercentForm(const std::string& original, const std::string& encoded, std::string_view kept) {
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (isAsciiAlnum(c) || kept.find(c) != std::string_view::npos) continue;
    require(c == '%' && i + 2 < encoded.size() && isUpperHex(encoded[i + 1]) && isUpperHex(encoded[i + 2]),
            "other bytes are written as %XX", encoded);
    i += 2;
  }
  require(urlDecoded(encoded) == original, "the URL decoder gives the bytes back", encoded);
}

constexpr std::string_view kQueryKept = "-._~!$'()*,/:?[]";
constexpr std::string_view kSecretKept = "-._~/";

void checkJsonText(const Value& action, const std::string& wire) {
  for (char c : wire)
    require(static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f,
            "the JSON text is printable ASCII", wire);
  Json parsed;
  try {
    parsed = Json::parse(wire);
  } catch (const Json::exception& e) {
    vdc::fuzz::fail("the JSON text parses", std::string(e.what()) + ": " + wire);
  }
  require(same(action, parsed), "the JSON text reads back as the action", wire);
  require(vdc::parseJson(wire).quotedText() == action.quotedText(), "our parser reads the JSON text back as the action",
          wire);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vdc;
  fuzz::discardLogs();
  const std::string raw(fuzz::asText(data, size));
  checkPercentForm(raw, vesk::percentEncode(raw), kQueryKept);
  checkPercentForm(raw, logging::percentEncode(raw), kSecretKept);

  Recipe recipe(data, size);
  const std::string method = recipe.text();
  const Value action = vesk::createJSONRPC(method, recipe.list(0), recipe.value(0));
  std::string wire;
  try {
    wire = vesk::toWireJson(action);
  } catch (const ValueFailure&) {
    require(!allUtf8(action), "only texts that are not UTF-8 are refused");
    return 0;
  }
  require(allUtf8(action), "a text that is not UTF-8 is refused");
  checkJsonText(action, wire);
  checkPercentForm(wire, vesk::percentEncode(wire), kQueryKept);
  return 0;
}
