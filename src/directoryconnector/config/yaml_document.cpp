#include "directoryconnector/config/yaml_document.h"

#include <yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <regex>
#include <vector>

#include <fmt/format.h>

#include "directoryconnector/config/files.h"

namespace vdc {

namespace {

const std::regex& intPattern() {
  static const std::regex re(
      "^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+"
      "|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+)$");
  return re;
}

const std::regex& floatPattern() {
  static const std::regex re(
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$");
  return re;
}

bool isBoolWord(const std::string& s, bool& value) {
  static const std::map<std::string, bool> words{
      {"yes", true},   {"Yes", true},   {"YES", true},  {"no", false},   {"No", false},   {"NO", false},
      {"true", true},  {"True", true},  {"TRUE", true}, {"false", false}, {"False", false}, {"FALSE", false},
      {"on", true},    {"On", true},    {"ON", true},   {"off", false},  {"Off", false},  {"OFF", false}};
  const auto it = words.find(s);
  if (it == words.end()) return false;
  value = it->second;
  return true;
}

bool isNullWord(const std::string& s) { return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL"; }

std::string withoutUnderscores(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  return s;
}

[[noreturn]] void tooLarge() { throw ValueFailure("integer out of range"); }

/// Magnitude of the digits in the given base; raises when it does not fit.
unsigned long long magnitude(const std::string& digits, int base) {
  unsigned long long v = 0;
  for (char c : digits) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
    if (v > (std::numeric_limits<unsigned long long>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
      tooLarge();
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  return v;
}

std::optional<Value> constructInt(const std::string& text) {
  std::string s = withoutUnderscores(text);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  unsigned long long v = 0;
  if (s == "0") {
    v = 0;
  } else if (s.rfind("0b", 0) == 0) {
    if (s.size() == 2) return std::nullopt;
    v = magnitude(s.substr(2), 2);
  } else if (s.rfind("0x", 0) == 0) {
    if (s.size() == 2) return std::nullopt;
    v = magnitude(s.substr(2), 16);
  } else if (s[0] == '0') {
    v = magnitude(s, 8);
  } else if (s.find(':') != std::string::npos) {
    // Base 60: "1:30" is 90.
    std::size_t start = 0;
    while (true) {
      const auto colon = s.find(':', start);
      const unsigned long long part = magnitude(s.substr(start, colon - start), 10);
      if (v > (std::numeric_limits<unsigned long long>::max() - part) / 60) tooLarge();
      v = v * 60 + part;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else {
    v = magnitude(s, 10);
  }
  constexpr auto limit = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
  if (negative) {
    if (v > limit + 1) tooLarge();
    return Value(v == limit + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(v));
  }
  if (v > limit) tooLarge();
  return Value(static_cast<long long>(v));
}

Value constructFloat(const std::string& text) {
  std::string s = withoutUnderscores(text);
  for (char& c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  double sign = 1;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    sign = s[0] == '-' ? -1 : 1;
    s.erase(0, 1);
  }
  if (s == ".inf") return Value(sign * std::numeric_limits<double>::infinity());
  if (s == ".nan") return Value(std::numeric_limits<double>::quiet_NaN());
  if (s.find(':') != std::string::npos) {
    double v = 0;
    std::size_t start = 0;
    while (true) {
      const auto colon = s.find(':', start);
      v = v * 60 + std::strtod(s.substr(start, colon - start).c_str(), nullptr);
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
    return Value(sign * v);
  }
  return Value(sign * std::strtod(s.c_str(), nullptr));
}

/// The value a tagged scalar stands for; nothing for a tag this reader does not know.
std::optional<Value> constructTagged(const std::string& tag, const std::string& text) {
  const std::string core = "tag:yaml.org,2002:";
  if (tag == "!" || tag == core + "str") return Value(text);
  if (tag == core + "null") {
    if (isNullWord(text)) return Value();
    return std::nullopt;
  }
  if (tag == core + "bool") {
    bool b;
    if (isBoolWord(text, b)) return Value(b);
    return std::nullopt;
  }
  if (tag == core + "int") {
    if (std::regex_match(text, intPattern())) return constructInt(text);
    return std::nullopt;
  }
  if (tag == core + "float") {
    if (std::regex_match(text, floatPattern())) return constructFloat(text);
    if (std::regex_match(text, intPattern())) return Value(constructInt(text)->asFloat());
    return std::nullopt;
  }
  return std::nullopt;
}

/// One collection being built.
struct Frame {
  Value container;
  std::string anchor;
  bool isMap = false;
  bool haveKey = false;
  bool keyIsMerge = false;
  std::string key;
  std::vector<Value> merges;  // maps named by "<<", in the order they are merged
  std::size_t line = 0;
};

class Builder {
 public:
  Builder(const std::string& text, const std::string& source) : text_(text), source_(source) {
    if (!yaml_parser_initialize(&parser_)) throw YAMLFailure("Cannot set up the YAML parser");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::optional<Value> run() {
    std::optional<Value> root;
    int documents = 0;
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) parserFailure();
      struct EventGuard {
        yaml_event_t* e;
        ~EventGuard() { yaml_event_delete(e); }
      } guard{&event};
      const std::size_t line = event.start_mark.line + 1;
      switch (event.type) {
        case YAML_STREAM_END_EVENT:
          return root;
        case YAML_DOCUMENT_START_EVENT:
          if (++documents > 1)
            fail(line, "expected a single document in the stream, but found another document");
          break;
        case YAML_ALIAS_EVENT: {
          const std::string name = reinterpret_cast<const char*>(event.data.alias.anchor);
          const auto it = anchors_.find(name);
          // An anchor whose node is still open is refused too: it would make a cycle.
          if (it == anchors_.end()) fail(line, "found undefined alias " + quoteText(name));
          add(it->second, line, false);
          break;
        }
        case YAML_SCALAR_EVENT: {
          const auto& s = event.data.scalar;
          const std::string value(reinterpret_cast<const char*>(s.value), s.length);
          const std::string tag = s.tag ? reinterpret_cast<const char*>(s.tag) : "";
          Value v;
          bool merge = false;
          if (s.plain_implicit && tag.empty()) {
            merge = value == "<<";
            try {
              v = resolvePlainScalar(value);
            } catch (const ValueFailure& e) {
              fail(line, e.what());
            }
          } else if (tag.empty()) {
            v = Value(value);
          } else {
            auto constructed = constructTagged(tag, value);
            if (!constructed) fail(line, "cannot read the scalar with the tag " + quoteText(tag));
            v = *constructed;
          }
          if (s.anchor) anchors_[reinterpret_cast<const char*>(s.anchor)] = v;
          add(v, line, merge);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          const bool isMap = event.type == YAML_MAPPING_START_EVENT;
          const auto* anchor = isMap ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
          const auto* tag = isMap ? event.data.mapping_start.tag : event.data.sequence_start.tag;
          if (tag) {
            const std::string t = reinterpret_cast<const char*>(tag);
            const std::string expected = isMap ? "tag:yaml.org,2002:map" : "tag:yaml.org,2002:seq";
            if (t != expected && t != "!") fail(line, "cannot read the collection with the tag " + quoteText(t));
          }
          Frame frame;
          frame.container = isMap ? Value::newMap() : Value::newList();
          frame.isMap = isMap;
          frame.line = line;
          if (anchor) frame.anchor = reinterpret_cast<const char*>(anchor);
          // The anchor is registered only when the node is complete, so an
          // alias inside its own anchor cannot build a cycle.
          if (anchor) anchors_.erase(frame.anchor);
          stack_.push_back(std::move(frame));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame frame = std::move(stack_.back());
          stack_.pop_back();
          Value done = frame.isMap ? applyMerges(frame) : frame.container;
          if (!frame.anchor.empty()) anchors_[frame.anchor] = done;
          add(done, frame.line, false);
          break;
        }
        default:
          break;
      }
      if (event.type == YAML_DOCUMENT_END_EVENT && !root) root = current_;
    }
  }

 private:
  [[noreturn]] void fail(std::size_t line, const std::string& problem) {
    throw YAMLFailure(fmt::format("Cannot read the configuration file {}: {} (line {})", quoteText(source_),
                                  problem, line));
  }

  [[noreturn]] void parserFailure() {
    const std::string problem = parser_.problem ? parser_.problem : "unknown problem";
    std::size_t line;
    std::string where;
    if (parser_.error == YAML_READER_ERROR) {
      line = lineAt(text_, parser_.problem_offset);
      where = fmt::format("line {}", line);
    } else {
      line = parser_.problem_mark.line + 1;
      where = fmt::format("line {}, column {}", line, parser_.problem_mark.column + 1);
    }
    std::string context;
    if (parser_.context)
      context = fmt::format(", {} on line {}", parser_.context, parser_.context_mark.line + 1);
    throw YAMLFailure(fmt::format("Cannot read the configuration file {}: {} ({}{})", quoteText(source_), problem,
                                  where, context));
  }

  Value applyMerges(Frame& frame) {
    if (frame.merges.empty()) return frame.container;
    // Merged keys come first and the map's own keys win over them; a later
    // entry of `merges` wins over an earlier one.
    Value merged = Value::newMap();
    for (const auto& m : frame.merges)
      for (const auto& [k, v] : m.asMap()) merged.asMap().set(k, v);
    for (const auto& [k, v] : frame.container.asMap()) merged.asMap().set(k, v);
    return merged;
  }

  void add(const Value& v, std::size_t line, bool isMergeKey) {
    if (stack_.empty()) {
      current_ = v;
      return;
    }
    Frame& top = stack_.back();
    if (!top.isMap) {
      top.container.asList().push_back(v);
      return;
    }
    if (!top.haveKey) {
      top.haveKey = true;
      top.keyIsMerge = isMergeKey;
      top.key = v.isString() ? v.asString() : v.str();
      return;
    }
    top.haveKey = false;
    if (top.keyIsMerge) {
      // A list of maps may be merged as well as one map; the list's later maps
      // are merged first so that its earlier maps win.
      if (v.isMap()) {
        top.merges.push_back(v);
      } else if (v.isList()) {
        const List& maps = v.asList();
        for (const auto& m : maps)
          if (!m.isMap()) fail(line, "expected a mapping for merging");
        for (auto it = maps.rbegin(); it != maps.rend(); ++it) top.merges.push_back(*it);
      } else {
        fail(line, "expected a mapping or list of mappings for merging");
      }
      return;
    }
    top.container.asMap().set(top.key, v);
  }

  const std::string& text_;
  const std::string& source_;
  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::map<std::string, Value> anchors_;
  Value current_;
};

}  // namespace

Value resolvePlainScalar(const std::string& text) {
  if (isNullWord(text)) return Value();
  bool b;
  if (isBoolWord(text, b)) return Value(b);
  const char first = text[0];
  const bool numberStart = (first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.';
  if (numberStart) {
    if (std::regex_match(text, floatPattern())) return constructFloat(text);
    if (std::regex_match(text, intPattern())) {
      if (auto v = constructInt(text)) return *v;
    }
  }
  return Value(text);
}

std::optional<Value> parseYaml(const std::string& text, const std::string& source) {
  Builder builder(text, source);
  return builder.run();
}

}  // namespace vdc
