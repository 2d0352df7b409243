#include "directoryconnector/config/yaml_builder.h"

#include <yaml.h>

#include <algorithm>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "directoryconnector/config/files.h"
#include "directoryconnector/config/yaml_document.h"

namespace vdc {

namespace {

const std::string CORE_TAG = "tag:yaml.org,2002:";

std::string textOf(const yaml_char_t* text) { return text ? reinterpret_cast<const char*>(text) : ""; }

/// What a value stands for once its aliases are expanded.
struct Extent {
  std::size_t nodes = 1;   // each scalar, list and map, counted at every place it appears
  std::size_t levels = 0;  // lists and maps nested in each other; 0 for a scalar
};

/// A complete node as its anchor keeps it for the aliases that follow.
struct Anchored {
  Value value;
  Extent extent;
};

/// One collection being built.
struct Frame {
  Value container;
  std::string anchor;
  bool isMap = false;
  bool haveKey = false;
  bool keyIsMerge = false;
  std::string key;
  std::size_t keyLine = 0;
  // The line of each key given so far, when duplicates are looked for.
  std::map<std::string, std::size_t> keyLines;
  std::vector<Value> merges;  // maps named by "<<", in the order they are merged
  std::size_t line = 0;
  Extent extent{1, 1};
};

class Builder {
 public:
  Builder(const std::string& text, const std::string& source, std::vector<ReshapedScalar>* reshaped,
          std::vector<DuplicateKey>* duplicates)
      : text_(text), source_(source), reshaped_(reshaped), duplicates_(duplicates) {
    if (!yaml_parser_initialize(&parser_)) throw YAMLFailure("Cannot set up the YAML parser");
    yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
  }
  ~Builder() { yaml_parser_delete(&parser_); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  std::optional<Value> run() {
    while (true) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser_, &event)) parserFailure();
      struct EventGuard {
        yaml_event_t* e;
        ~EventGuard() { yaml_event_delete(e); }
      } guard{&event};
      if (event.type == YAML_STREAM_END_EVENT) return root_;
      handle(event);
    }
  }

 private:
  void handle(const yaml_event_t& event) {
    const std::size_t line = event.start_mark.line + 1;
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT: onDocumentStart(line); break;
      case YAML_DOCUMENT_END_EVENT: onDocumentEnd(); break;
      case YAML_ALIAS_EVENT: onAlias(event, line); break;
      case YAML_SCALAR_EVENT: onScalar(event, line); break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: onCollectionStart(event, line); break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: onCollectionEnd(); break;
      default: break;
    }
  }

  void onDocumentStart(std::size_t line) {
    if (++documents_ > 1) fail(line, "expected a single document in the stream, but found another document");
  }

  void onDocumentEnd() {
    if (!root_) root_ = current_;
  }

  void onAlias(const yaml_event_t& event, std::size_t line) {
    const std::string name = textOf(event.data.alias.anchor);
    const auto it = anchors_.find(name);
    // An anchor whose node is still open is refused too: it would make a cycle.
    if (it == anchors_.end()) fail(line, "found undefined alias " + quoteText(name));
    add(it->second.value, it->second.extent, line, false);
  }

  void onScalar(const yaml_event_t& event, std::size_t line) {
    const auto& s = event.data.scalar;
    const std::string text(reinterpret_cast<const char*>(s.value), s.length);
    const std::string tag = textOf(s.tag);
    const bool plain = s.plain_implicit && tag.empty();
    const Value value = scalarValue(text, tag, plain, line);
    if (reshaped_ && !stack_.empty() && stack_.back().isMap && stack_.back().haveKey)
      noteReshaped(event, text, value, plain, line);
    if (s.anchor) anchors_[textOf(s.anchor)] = {value, Extent{}};
    add(value, Extent{}, line, plain && text == "<<");
  }

  void noteReshaped(const yaml_event_t& event, const std::string& text, const Value& value, bool plain,
                    std::size_t line) {
    using Kind = ReshapedScalar::Kind;
    std::optional<Kind> kind;
    if (plain && (value.isInt() || value.isFloat()) && value.plainText() != text) kind = Kind::Number;
    const bool doubleQuoted = event.data.scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    if (doubleQuoted && std::any_of(text.begin(), text.end(), [](char c) {
          return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == '\x7f';
        }))
      kind = Kind::ControlCharacter;
    if (!kind) return;
    const std::string path = keyPath();
    // The double-quoted text as written, escapes and all; libyaml counts
    // characters, so a line with other than ASCII before it gives the read text.
    std::string written = text;
    const std::size_t from = event.start_mark.index, to = event.end_mark.index;
    if (*kind == Kind::ControlCharacter && to > from + 1 && to <= text_.size() && text_[from] == '"' &&
        text_[to - 1] == '"')
      written = text_.substr(from, to - from);
    reshaped_->push_back({*kind, path, written, value, line});
  }

  /// The keys of the open maps down to the one on top, "behaviour -> max_absent_clients".
  std::string keyPath() const {
    std::string path;
    for (const Frame& frame : stack_) {
      if (!frame.isMap) continue;
      path += (path.empty() ? "" : " -> ") + frame.key;
    }
    return path;
  }

  /// Notes the key on top when its map holds it already, before its new value replaces the first.
  void noteDuplicate(Frame& top) {
    const auto [seen, fresh] = top.keyLines.emplace(top.key, top.keyLine);
    if (fresh) return;
    duplicates_->push_back({keyPath(), seen->second, top.keyLine, *top.container.asMap().find(top.key)});
    seen->second = top.keyLine;
  }

  Value scalarValue(const std::string& text, const std::string& tag, bool plain, std::size_t line) {
    if (!plain && tag.empty()) return Value(text);
    try {
      if (plain) return resolvePlainScalar(text);
      if (auto constructed = constructTagged(tag, text)) return *constructed;
    } catch (const ValueFailure& e) {
      fail(line, e.what());
    }
    fail(line, "cannot read the scalar with the tag " + quoteText(tag));
  }

  void onCollectionStart(const yaml_event_t& event, std::size_t line) {
    const bool isMap = event.type == YAML_MAPPING_START_EVENT;
    const std::string anchor = textOf(isMap ? event.data.mapping_start.anchor : event.data.sequence_start.anchor);
    const std::string tag = textOf(isMap ? event.data.mapping_start.tag : event.data.sequence_start.tag);
    if (!tag.empty() && tag != "!" && tag != CORE_TAG + (isMap ? "map" : "seq"))
      fail(line, "cannot read the collection with the tag " + quoteText(tag));
    // Refused before libyaml reads further: its work per event grows with the depth.
    if (stack_.size() >= MAX_VALUE_NESTING) tooDeep(line);
    Frame frame;
    frame.container = isMap ? Value::newMap() : Value::newList();
    frame.isMap = isMap;
    frame.line = line;
    frame.anchor = anchor;
    // The anchor is registered only when the node is complete, so an alias
    // inside its own anchor cannot build a cycle.
    if (!anchor.empty()) anchors_.erase(anchor);
    stack_.push_back(std::move(frame));
  }

  void onCollectionEnd() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    const Value done = frame.isMap ? applyMerges(frame) : frame.container;
    if (!frame.anchor.empty()) anchors_[frame.anchor] = {done, frame.extent};
    add(done, frame.extent, frame.line, false);
  }

  Value applyMerges(Frame& frame) {
    if (frame.merges.empty()) return frame.container;
    // Merged keys come first and the map's own keys win over them; a later
    // entry of `merges` wins over an earlier one.
    Value merged = Value::newMap();
    for (const auto& m : frame.merges)
      for (const auto& [k, v] : m.asMap()) merged.mutableMap().set(k, v);
    for (const auto& [k, v] : frame.container.asMap()) merged.mutableMap().set(k, v);
    return merged;
  }

  void add(const Value& v, const Extent& extent, std::size_t line, bool isMergeKey) {
    if (stack_.empty()) {
      current_ = v;
      return;
    }
    Frame& top = stack_.back();
    countChild(top, extent, line);
    if (!top.isMap) {
      top.container.mutableList().push_back(v);
    } else if (!top.haveKey) {
      top.haveKey = true;
      top.keyIsMerge = isMergeKey;
      top.key = v.isString() ? v.asString() : v.plainText();
      top.keyLine = line;
    } else {
      top.haveKey = false;
      if (top.keyIsMerge) {
        addMerge(top, v, line);
        return;
      }
      if (duplicates_) noteDuplicate(top);
      top.container.mutableMap().set(top.key, v);
    }
  }

  /// Takes a child's extent into the open collection on top, refusing what
  /// goes beyond the limits. Merged maps count in full, though their keys may
  /// be overridden: an upper bound is enough here.
  void countChild(Frame& top, const Extent& child, std::size_t line) {
    // The collection on top stands at level stack_.size(); the child's levels lie below it.
    if (stack_.size() + child.levels > MAX_VALUE_NESTING) tooDeep(line);
    top.extent.levels = std::max(top.extent.levels, child.levels + 1);
    top.extent.nodes += child.nodes;
    if (top.extent.nodes > MAX_YAML_EXPANDED_NODES)
      fail(line, fmt::format("aliases expand the document to more than {} nodes", MAX_YAML_EXPANDED_NODES));
  }

  void addMerge(Frame& top, const Value& v, std::size_t line) {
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
  }

  [[noreturn]] void tooDeep(std::size_t line) {
    fail(line, fmt::format("the document is nested deeper than {} levels", MAX_VALUE_NESTING));
  }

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

  const std::string& text_;
  const std::string& source_;
  std::vector<ReshapedScalar>* reshaped_;
  std::vector<DuplicateKey>* duplicates_;
  yaml_parser_t parser_;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  Value current_;
  std::optional<Value> root_;
  int documents_ = 0;
};

}  // namespace

std::optional<Value> parseYaml(const std::string& text, const std::string& source,
                               std::vector<ReshapedScalar>* reshaped, std::vector<DuplicateKey>* duplicates) {
  Builder builder(text, source, reshaped, duplicates);
  return builder.run();
}

}  // namespace vdc
