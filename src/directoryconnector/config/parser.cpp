/*
 * Turns command-line words into a map of typed values and lays out the usage, help and version
 * texts from the same option definitions. ArgumentParser holds the definitions; parse() gives the
 * words to a fresh Run, which classifies them, takes their values, fills the gaps from the
 * environment and the defaults, and checks the rest. Bad input ends in ArgumentParser::error,
 * which prints the usage and raises ExitRequest. HelpFormatter passes its pieces through
 * overridable hooks and measures them with visibleLength, so a subclass may add colour without
 * upsetting the layout. Run keeps pointers into the parser's option list, which must not change
 * during a parse.
 */
#include "directoryconnector/config/parser.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "common/failures.h"
#include "common/text.h"
#include "common/utf8.h"

namespace vdc {

// Marks an option that has no default to show. It is compared as text, so an option whose real
// default were this string would lose it in the help.
const std::string SUPPRESS = "==SUPPRESS==";

// A variable that is set but empty comes back as an empty string, not as absent. The text is
// copied because a later change of the environment may invalidate getenv's pointer.
EnvLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  };
}

namespace {

// Letters as the line breaker sees them: word characters that are not digits.
bool isLetter(char c) {
  // Bytes from 0x80 up belong to UTF-8 characters beyond ASCII and count as letters; the cast is
  // needed because char may be signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Changes ASCII letters alone, whatever the locale, so the bytes of a UTF-8 character stay intact.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Pads by visible width, since counting the bytes of colour sequences would leave the columns
// uneven. A text that is already too wide is returned uncut.
std::string padVisible(const std::string& text, std::size_t width) {
  const std::size_t len = visibleLength(text);
  return len >= width ? text : text + std::string(width - len, ' ');
}

/// White space runs collapsed to one blank, both ends stripped.
std::string collapseWhitespace(const std::string& text) {
  std::string out;
  bool pendingSpace = false;
  for (char c : text) {
    if (text::isAsciiSpace(c)) {
      // A blank is owed only once something has been written, which drops the leading ones; a
      // trailing one stays owed and is not written.
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

/// Splits the usage options into the pieces that line breaking keeps whole:
/// bracketed or parenthesised groups, else runs of non-blank characters.
std::vector<std::string> usagePieces(const std::string& text) {
  std::vector<std::string> pieces;
  std::size_t p = 0;
  while (p < text.size()) {
    if (text::isAsciiSpace(text[p])) {
      ++p;
      continue;
    }
    std::size_t end = std::string::npos;
    if (text[p] == '[' || text[p] == '(') {
      const char closer = text[p] == '[' ? ']' : ')';
      for (std::size_t e = p + 1; e < text.size() && text[e] != '\n'; ++e) {
        if (text[e] != closer) continue;
        // Closers in a row are taken together, and a blank or the end must follow. So "[--x X [X
        // ...]]" is one piece and does not end at its inner bracket.
        std::size_t f = e;
        while (f < text.size() && text[f] == closer) ++f;
        if (f == text.size() || text::isAsciiSpace(text[f])) {
          end = f;
          break;
        }
      }
    }
    // No matching closer on this line: the piece is the plain run up to the next blank.
    if (end == std::string::npos) {
      end = p;
      while (end < text.size() && !text::isAsciiSpace(text[end])) ++end;
    }
    pieces.push_back(text.substr(p, end - p));
    p = end;
  }
  return pieces;
}

/// Lines of pieces, each line as long as fits in the width; a line starts with indent.
std::vector<std::string> linesOf(const std::vector<std::string>& pieces, const std::string& indent,
                                 std::size_t width, const std::string* prefix) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  // One less than the indent, because the sum below counts a blank before each piece and the first
  // has none: indent 7 and a piece of 10 give 6 + 1 + 10 = 17. For an empty indent the unsigned
  // value wraps and the sum wraps it back.
  std::size_t lineLen = (prefix ? prefix->size() : indent.size()) - 1;
  for (const auto& piece : pieces) {
    const std::size_t len = visibleLength(piece);
    // A piece wider than the whole line gets a line of its own; without the test for an empty
    // line, a blank line would come before it.
    if (lineLen + 1 + len > width && !line.empty()) {
      lines.push_back(indent + text::join(line, " "));
      line.clear();
      lineLen = indent.size() - 1;
    }
    line.push_back(piece);
    lineLen += len + 1;
  }
  if (!line.empty()) lines.push_back(indent + text::join(line, " "));
  // The caller writes the prefix in front of the first line, so that line gives up its indent.
  if (prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
  return lines;
}

/// Removes blanks inside brackets and empty bracket pairs left by group markers.
std::string tidyUsage(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The group markers are joined to their neighbours with blanks, so "[ --a | --b ]" has to
    // become "[--a | --b]".
    if (c == ' ' && i + 1 < text.size() && (text[i + 1] == ']' || text[i + 1] == ')')) continue;
    out += c;
    // A bracket right after an escape character opens a colour sequence and is no bracket of the
    // usage.
    if ((c == '[' || c == '(') && (i == 0 || text[i - 1] != '\x1b')) {
      while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
    }
  }
  // Empty pairs such as "[]" vanish.
  std::string result;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if ((out[i] == '[' || out[i] == '(') && (i == 0 || out[i - 1] != '\x1b')) {
      std::size_t j = i + 1;
      while (j < out.size() && out[j] == ' ') ++j;
      if (j < out.size() && (out[j] == ']' || out[j] == ')')) {
        i = j;
        continue;
      }
    }
    result += out[i];
  }
  return text::stripChars(result, " \t\n");
}

}  // namespace

// Counts characters as shown, not bytes: a colour sequence counts nothing, and a UTF-8 character
// counts once, by its first byte. A coloured "ab" has length 2.
std::size_t visibleLength(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      // The sequence ends at its first byte from '@' to '~', the 'm' of a colour. One that is cut
      // off swallows the rest of the text.
      std::size_t j = i + 2;
      while (j < text.size() && !(text[j] >= '@' && text[j] <= '~')) ++j;
      i = j;
      continue;
    }
    if (!utf8::isContinuation(text[i])) ++count;
  }
  return count;
}

// Works in two stages: the text is cut into chunks, then the chunks are packed into lines
// greedily. Widths are visible widths, and an empty text gives no lines.
std::vector<std::string> wrapText(const std::string& text, std::size_t width) {
  // Chunks: runs of blanks, and words split after a hyphen that stands
  // between letters ("directory-" + "connector").
  std::vector<std::string> chunks;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t e = p;
    if (text::isAsciiSpace(text[p])) {
      while (e < text.size() && text::isAsciiSpace(text[e])) ++e;
    } else {
      while (e < text.size() && !text::isAsciiSpace(text[e])) {
        if (text[e] == '-' && e > p) {
          // Two letters, or a letter, a hyphen and a letter, must stand on the near side, and the
          // mirror image on the far side. "dry-run" may break after its hyphen, while "utf-8" and
          // "x-y" stay whole.
          const bool before = (e >= p + 2 && isLetter(text[e - 1]) && isLetter(text[e - 2])) ||
                              (e >= p + 3 && isLetter(text[e - 1]) && text[e - 2] == '-' && isLetter(text[e - 3]));
          // Reads a blank beyond the end, so looking ahead near the last character is no letter
          // and no access out of bounds.
          const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : ' '; };
          const bool after = isLetter(at(e + 1)) &&
                             (isLetter(at(e + 2)) || (at(e + 2) == '-' && isLetter(at(e + 3))));
          if (before && after) {
            ++e;
            break;
          }
        }
        ++e;
      }
    }
    chunks.push_back(text.substr(p, e - p));
    p = e;
  }
  // Reversed so that the next chunk is at the back, where taking it off moves no others.
  std::reverse(chunks.begin(), chunks.end());
  const auto blank = [](const std::string& s) { return s.find_first_not_of(" \t\n\r\v\f") == std::string::npos; };

  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::string> line;
    std::size_t len = 0;
    // Blanks at a line break vanish; those at the start of the first line stay.
    if (!lines.empty() && blank(chunks.back())) chunks.pop_back();
    while (!chunks.empty()) {
      const std::size_t l = visibleLength(chunks.back());
      if (len + l > width) break;
      line.push_back(chunks.back());
      chunks.pop_back();
      len += l;
    }
    if (!chunks.empty() && visibleLength(chunks.back()) > width) {
      // A word longer than a line: break it, at a hyphen when there is one.
      std::string& chunk = chunks.back();
      // Not zero even when nothing is free: at width 0 a cut of no characters would repeat without
      // end.
      const std::size_t spaceLeft = width > len ? width - len : 1;
      std::size_t end = spaceLeft;
      if (chunk.size() > spaceLeft) {
        // Cuts after the last hyphen that fits, provided something other than hyphens stands
        // before it, so leading dashes are not torn off. At width 6, "1234-5678" becomes "1234-"
        // and "5678".
        const auto hyphen = chunk.rfind('-', spaceLeft - 1);
        if (hyphen != std::string::npos && hyphen > 0 &&
            chunk.find_first_not_of('-') < hyphen)
          end = hyphen + 1;
      }
      line.push_back(chunk.substr(0, end));
      len += end;
      chunk.erase(0, end);
      if (chunk.empty()) chunks.pop_back();
    }
    // One removal is enough, because a run of blanks is a single chunk.
    if (!line.empty() && blank(line.back())) line.pop_back();
    if (!line.empty()) lines.push_back(text::join(line, ""));
  }
  return lines;
}

// Names the option in error messages, as in "--log-level-stderr/-l"; empty for an option without
// flags.
std::string OptionDefinition::displayName() const { return text::join(flags, "/"); }

// ---------------------------------------------------------------------------
// Help layout

HelpFormatter::HelpFormatter(int width, int maxHelpPosition)
    : width_(width), maxHelpPosition_(std::min(maxHelpPosition, std::max(width - 20, 4))) {}

// Choices are shown as "{0,1,2}", otherwise the dest stands in capitals, or as it is for a
// positional. The text passes through the placeholder hook before it is repeated for a list, so
// both copies look alike.
std::string HelpFormatter::formatArgs(const OptionDefinition& option) const {
  std::string text;
  if (!option.choices.empty()) {
    std::vector<std::string> names;
    for (const auto& c : option.choices) names.push_back(c.plainText());
    text = "{" + text::join(names, ",") + "}";
  } else {
    text = option.flags.empty() ? option.dest : upper(option.dest);
  }
  const std::string shown = placeholder(option, text);
  if (option.arity == OptionDefinition::Arity::OneOrMore) return shown + " [" + shown + " ...]";
  return shown;
}

// The usage line shows the first flag alone, so the order of an option's flags decides which one
// users see there; invocation lists them all.
std::string HelpFormatter::usagePart(const OptionDefinition& option) const {
  if (option.flags.empty()) return formatArgs(option);
  if (!option.takesValue()) return option.flags.front();
  return option.flags.front() + " " + formatArgs(option);
}

std::string HelpFormatter::usageBody(const ArgumentParser& parser) const {
  const auto& options = parser.options();
  // Group marks keyed by the index of the option they go in front of; the index one past the last
  // option holds a closing mark at the very end.
  std::map<std::size_t, std::string> inserts;
  std::set<std::size_t> grouped;
  for (const auto& group : parser.groups()) {
    if (group.dests.empty()) continue;
    std::vector<std::size_t> indices;
    for (const auto& dest : group.dests) {
      for (std::size_t i = 0; i < options.size(); ++i)
        if (options[i].dest == dest) indices.push_back(i);
    }
    // A dest without an option, or shared by several, changes the count, and the group is then not
    // drawn. The options still appear singly.
    if (indices.size() != group.dests.size()) continue;
    // Only a group whose members stand next to each other is shown as one.
    bool contiguous = true;
    // The order counts as well: each member's index must be one above that of the member before it
    // in the group.
    for (std::size_t k = 1; k < indices.size(); ++k) contiguous = contiguous && indices[k] == indices[0] + k;
    if (!contiguous) continue;
    const std::size_t start = indices.front(), end = indices.back() + 1;
    // The closing mark of a group that ends here may be in place already, so the opening mark is
    // appended to it.
    inserts[start] += inserts.count(start) ? " [" : "[";
    inserts[end] += "]";
    for (std::size_t i = start + 1; i < end; ++i) inserts[i] = "|";
    grouped.insert(indices.begin(), indices.end());
  }
  std::vector<std::string> parts;
  // Runs one step past the last option so that a closing mark there is still written.
  for (std::size_t i = 0; i <= options.size(); ++i) {
    if (auto it = inserts.find(i); it != inserts.end()) parts.push_back(it->second);
    if (i == options.size()) break;
    std::string part = usagePart(options[i]);
    // Brackets mean "may be left out". Members of a drawn group go without, as the group's own
    // brackets cover them.
    if (!options[i].required && !grouped.count(i) && !options[i].flags.empty()) part = "[" + part + "]";
    parts.push_back(part);
  }
  return tidyUsage(text::join(parts, " "));
}

// Tries one line first and breaks it just when "usage: " and the text exceed the width. The body
// is split into pieces before usageOptions colours them, so a break falls between options and not
// inside one.
std::string HelpFormatter::formatUsage(const ArgumentParser& parser) const {
  const std::string prefix = "usage: ";
  const std::string& prog = parser.prog();
  const std::string body = usageBody(parser);
  std::vector<std::string> pieces = usagePieces(body);
  for (auto& piece : pieces) piece = usageOptions(piece);
  std::string usage = prog;
  if (!pieces.empty()) usage += " " + text::join(pieces, " ");
  const std::size_t textWidth = static_cast<std::size_t>(width_);
  if (prefix.size() + visibleLength(usage) > textWidth) {
    std::vector<std::string> lines;
    // With a short program name the options line up behind it: at width 100 a name of 10 gives 17,
    // within 75, and an indent of 18. A longer name stands on its own line and the options are
    // indented by 7.
    if (static_cast<double>(prefix.size() + prog.size()) <= 0.75 * static_cast<double>(textWidth)) {
      const std::string indent(prefix.size() + prog.size() + 1, ' ');
      std::vector<std::string> withProg{prog};
      withProg.insert(withProg.end(), pieces.begin(), pieces.end());
      lines = linesOf(withProg, indent, textWidth, &prefix);
    } else {
      const std::string indent(prefix.size(), ' ');
      lines = linesOf(pieces, indent, textWidth, nullptr);
      lines.insert(lines.begin(), prog);
    }
    usage = text::join(lines, "\n");
  }
  return finish(prefix + usage + "\n\n");
}

// Repeats the value after each flag, as in "--file FILE, -f FILE"; flags without a value are
// simply listed, as in "-h, --help".
std::string HelpFormatter::invocation(const OptionDefinition& option) const {
  if (option.flags.empty()) return formatArgs(option);
  if (!option.takesValue()) return text::join(option.flags, ", ");
  const std::string args = formatArgs(option);
  std::vector<std::string> parts;
  for (const auto& flag : option.flags) parts.push_back(flag + " " + args);
  return text::join(parts, ", ");
}

// Replaces "%(default)s", "%(prog)s", "%(dest)s" and "%(choices)s", and turns "%%" into "%".
// Inserted values are not scanned again, so a percent sign in a default is harmless.
std::string HelpFormatter::expandHelp(const ArgumentParser& parser, const OptionDefinition& option) const {
  const std::string text = helpText(option);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // A percent sign that begins no known template is copied as it stands, so "100%)" in a help
    // text needs no doubling.
    const auto close = text.find(")s", i);
    if (i + 1 < text.size() && text[i + 1] == '(' && close != std::string::npos) {
      const std::string key = text.substr(i + 2, close - i - 2);
      std::optional<std::string> value;
      if (key == "default") value = option.defaultValue.plainText();
      if (key == "prog") value = parser.prog();
      if (key == "dest") value = option.dest;
      if (key == "choices") {
        std::vector<std::string> names;
        for (const auto& c : option.choices) names.push_back(c.plainText());
        value = text::join(names, ", ");
      }
      if (value) {
        out += *value;
        // Stops on the final 's'; the loop's own step moves past it.
        i = close + 1;
        continue;
      }
    }
    out += '%';
  }
  return out;
}

std::string HelpFormatter::optionEntry(const ArgumentParser& parser, const OptionDefinition& option,
                                       int helpPosition) const {
  const int indent = 2;
  // At least 11 columns remain for the help text, even when that makes lines longer than a narrow
  // width.
  const std::size_t helpWidth = static_cast<std::size_t>(std::max(width_ - helpPosition, 11));
  // The room for the flags between the indent of 2 and a gap of 2. helpPosition must be 4 or more,
  // or the conversion to unsigned yields a huge number.
  const std::size_t actionWidth = static_cast<std::size_t>(helpPosition - indent - 2);
  const std::string header = optionInvocation(invocation(option));
  const std::string lead(indent, ' ');
  std::string out;
  std::size_t indentFirst = 0;
  if (option.help.empty()) return lead + header + "\n";
  // With the help at column 30, a header of up to 26 shares its line with the help text; one of 27
  // stands alone and the help starts on the next line.
  if (visibleLength(header) <= actionWidth) {
    out = lead + padVisible(header, actionWidth) + "  ";
  } else {
    out = lead + header + "\n";
    indentFirst = static_cast<std::size_t>(helpPosition);
  }
  const auto lines = wrapText(collapseWhitespace(expandHelp(parser, option)), helpWidth);
  if (lines.empty()) return out + "\n";
  out += std::string(indentFirst, ' ') + lines[0] + "\n";
  for (std::size_t i = 1; i < lines.size(); ++i)
    out += std::string(static_cast<std::size_t>(helpPosition), ' ') + lines[i] + "\n";
  return out;
}

// Needs two passes over the options, since the help column depends on the widest header. The usage
// inside has been through wholeText by way of finish, and goes through it again with the rest, so
// an override must bear being applied twice.
std::string HelpFormatter::formatHelp(const ArgumentParser& parser) const {
  std::size_t longest = 0;
  for (const auto& option : parser.options())
    longest = std::max(longest, visibleLength(optionInvocation(invocation(option))) + 2);
  // A widest header of 12 gives 14 with its indent and puts the help at column 16; beyond
  // maxHelpPosition_ the column stops growing and long headers take their own line.
  const int helpPosition = std::min(static_cast<int>(longest) + 2, maxHelpPosition_);

  std::string entries;
  for (const auto& option : parser.options()) entries += optionEntry(parser, option, helpPosition);
  std::string text = formatUsage(parser);
  // formatUsage has been finished already; the sections follow after one blank line.
  text += "\noptions:\n" + entries;
  return wholeText(text.substr(0, text.find_last_not_of('\n') + 1) + "\n");
}

// White space is collapsed before wrapping, so line breaks in the given text are not kept.
std::string HelpFormatter::formatText(const std::string& text) const {
  return finish(text::join(wrapText(collapseWhitespace(text), static_cast<std::size_t>(width_)), "\n") + "\n\n");
}

std::string HelpFormatter::finish(std::string text) const {
  // Runs of blank lines become one; the text ends with exactly one line end.
  std::string collapsed;
  std::size_t newlines = 0;
  for (char c : text) {
    newlines = c == '\n' ? newlines + 1 : 0;
    // Two line ends in a row make one blank line; further ones are dropped.
    if (newlines <= 2) collapsed += c;
  }
  return wholeText(text::stripChars(collapsed, "\n") + "\n");
}

// ---------------------------------------------------------------------------
// Parsing

ArgumentParser::ArgumentParser(std::string prog, std::string version,
                               std::shared_ptr<const HelpFormatter> formatter, ParserStreams streams)
    : prog_(std::move(prog)),
      version_(std::move(version)),
      formatter_(formatter ? std::move(formatter) : std::make_shared<HelpFormatter>()),
      out_(streams.out ? streams.out : &std::cout),
      err_(streams.err ? streams.err : &std::cerr) {}

void ArgumentParser::addOption(OptionDefinition option) { options_.push_back(std::move(option)); }
// Members are looked up by dest at each parse and each usage, so a group may be added before its
// options.
void ArgumentParser::addExclusiveGroup(ExclusiveGroup group) { groups_.push_back(std::move(group)); }

// Returns the first match, or null. The pointer leads into options_ and may dangle after the next
// addOption.
const OptionDefinition* ArgumentParser::findByDest(const std::string& dest) const {
  for (const auto& option : options_)
    if (option.dest == dest) return &option;
  return nullptr;
}

// Does not return. Callers rely on that: convert reads its optional and expandBundledFlags its
// iterator right after a check that ends here. The stream is flushed before the throw, so the
// message is out however the run ends.
void ArgumentParser::error(const std::string& message) const {
  *err_ << formatUsage() << prog_ << ": error: " << message << "\n";
  err_->flush();
  throw ExitRequest(2);
}

namespace {

/// One command-line word after classification.
struct Word {
  // Argument may serve as a value; Unknown looks like an option but matches none; Separator is the
  // first "--". Just Option words fill the fields below.
  enum Kind { Argument, Option, Unknown, Separator } kind = Argument;
  const OptionDefinition* option = nullptr;
  std::string flag;                   // the option string that matched
  std::optional<std::string> inlineValue;  // "--x=v" or "-lv"
};

Word wordOf(Word::Kind kind) {
  Word word;
  word.kind = kind;
  return word;
}

// Accepts "-5", "-.5" and "-1.25", but not "-", "-5." or "-1e3". Such words can then be values
// although they begin with a dash.
bool looksLikeNegativeNumber(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return false;
  std::size_t i = 1;
  while (i < s.size() && text::isDigit(s[i])) ++i;
  if (i == s.size()) return i > 1;
  if (s[i] != '.') return false;
  ++i;
  const std::size_t fraction = i;
  while (i < s.size() && text::isDigit(s[i])) ++i;
  return i == s.size() && i > fraction;
}

/// Digits with single underscores between them, as Python's int() and float() accept.
bool digitsWithUnderscores(const std::string& s, std::size_t from, std::size_t to) {
  // "1_000" passes; "_1", "1_" and "1__0" do not, and neither does an empty range.
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (text::isDigit(s[i])) continue;
    if (s[i] == '_' && i > from && i + 1 < to && text::isDigit(s[i - 1]) && text::isDigit(s[i + 1])) continue;
    return false;
  }
  return true;
}

std::string withoutUnderscores(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '_'), s.end());
  return s;
}

// The form is checked first because strtoll would stop quietly at a stray character. Base 10 makes
// "010" ten, and "0x10" fails the digit check.
std::optional<Value> toInteger(const std::string& raw) {
  const std::string s = text::stripAscii(raw);
  std::size_t start = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (!digitsWithUnderscores(s, start, s.size())) return std::nullopt;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number. A value out of range is refused, not clamped.
  errno = 0;
  const long long v = std::strtoll(withoutUnderscores(s).c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return Value(v);
}

// Checks the whole form before strtod, which would also take hexadecimal numbers or just the front
// of a text. "5.", ".5" and "1e3" pass; ".", "1e" and "0x10" do not. "1e999" passes the check and
// becomes infinity.
std::optional<Value> toNumber(const std::string& raw) {
  std::string s = text::stripAscii(raw);
  const std::string lower = text::lowerAscii(s);
  std::size_t start = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  const std::string word = lower.substr(start);
  if (word == "inf" || word == "infinity" || word == "nan") {
    double v = word == "nan" ? std::nan("") : HUGE_VAL;
    return Value(s[0] == '-' ? -v : v);
  }
  // digits [. digits] [e [sign] digits], at least one digit in the mantissa
  std::size_t i = start;
  // Moves k past the run and returns its length: 0 when there is none, npos when its underscores
  // are misplaced, as in "1_.5".
  auto digitRun = [&](std::size_t& k) {
    const std::size_t from = k;
    while (k < s.size() && (text::isDigit(s[k]) || s[k] == '_')) ++k;
    return from == k || digitsWithUnderscores(s, from, k) ? k - from : std::string::npos;
  };
  const std::size_t whole = digitRun(i);
  if (whole == std::string::npos) return std::nullopt;
  std::size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digitRun(i);
    if (fraction == std::string::npos) return std::nullopt;
  }
  if (whole == 0 && fraction == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exponent = digitRun(i);
    if (exponent == 0 || exponent == std::string::npos) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  return Value(std::strtod(withoutUnderscores(s).c_str(), nullptr));
}

}  // namespace

/// One parse of an argument list: the words as classified, then the values
/// taken from them, from the environment and from the defaults, then checks.
class ArgumentParser::Run {
 public:
  // Keeps references to all three arguments, which must outlive the Run. If two options share a
  // flag, the one added later gets it.
  Run(const ArgumentParser& parser, const std::vector<std::string>& args, const EnvLookup& env)
      : parser_(parser), args_(args), env_(env) {
    for (const auto& option : parser_.options_)
      for (const auto& flag : option.flags) byFlag_[flag] = &option;
  }

  Value result() {
    // Every word is classified first, so that an ambiguous abbreviation is
    // reported wherever it stands.
    classifyWords();
    collectConflicts();
    takeWords();
    // Comes before the final checks, so a bad value in the environment is reported ahead of a
    // missing required option.
    fillFromEnvironmentAndDefaults();
    const Value ordered = inDefinitionOrder();
    checkRequiredAndExtras();
    return ordered;
  }

 private:
  /// An option with the texts of its value (none for a flag).
  using Step = std::pair<const OptionDefinition*, std::vector<std::string>>;

  // Adds exactly one Word per argument, so words_[i] describes args_[i]; takeWords and valueTexts
  // depend on that. An empty word and a lone "-" are arguments, as is everything after "--".
  void classifyWords() {
    bool afterSeparator = false;
    for (const auto& arg : args_) {
      if (afterSeparator || arg.empty() || arg[0] != '-' || arg == "-") {
        words_.push_back(Word{});
      } else if (arg == "--") {
        words_.push_back(wordOf(Word::Separator));
        afterSeparator = true;
      } else {
        words_.push_back(classifyOption(arg));
      }
    }
  }

  // Exact flags come first: "--log-level" is also the beginning of "--log-level-file" and would
  // otherwise be ambiguous. A value is split off at the first '=', so "--x=a=b" carries "a=b", and
  // "--x=" carries an empty text.
  Word classifyOption(const std::string& arg) const {
    if (auto it = byFlag_.find(arg); it != byFlag_.end()) return {Word::Option, it->second, arg, std::nullopt};
    if (const auto eq = arg.find('='); eq != std::string::npos) {
      if (auto it = byFlag_.find(arg.substr(0, eq)); it != byFlag_.end())
        return {Word::Option, it->second, it->first, arg.substr(eq + 1)};
    }
    const std::vector<Word> matches = partialMatches(arg);
    if (matches.size() > 1) reportAmbiguity(arg, matches);
    if (matches.size() == 1) return matches.front();
    // Reached when no flag matches: "-5" or a quoted text with a blank may be a value, anything
    // else is an unknown option.
    if (looksLikeNegativeNumber(arg) || arg.find(' ') != std::string::npos) return Word{};
    return wordOf(Word::Unknown);
  }

  /// Unique abbreviations of long options, and short options with the value attached.
  std::vector<Word> partialMatches(const std::string& arg) const {
    std::vector<Word> matches;
    if (arg.size() > 1 && arg[1] == '-') {
      const auto eq = arg.find('=');
      // Without a '=' the position is npos and the whole word is the prefix.
      const std::string prefix = arg.substr(0, eq);
      for (const auto& [flag, option] : byFlag_) {
        if (flag.rfind(prefix, 0) != 0) continue;
        Word m{Word::Option, option, flag, std::nullopt};
        if (eq != std::string::npos) m.inlineValue = arg.substr(eq + 1);
        matches.push_back(m);
      }
      return matches;
    }
    // "-l5" is split into the flag "-l" and the value "5"; the other branch finds single-dash
    // flags of several letters by their beginning.
    const std::string shortFlag = arg.substr(0, 2);
    for (const auto& [flag, option] : byFlag_) {
      if (flag == shortFlag) matches.push_back({Word::Option, option, flag, arg.substr(2)});
      else if (flag.rfind(arg, 0) == 0) matches.push_back({Word::Option, option, flag, std::nullopt});
    }
    return matches;
  }

  [[noreturn]] void reportAmbiguity(const std::string& arg, const std::vector<Word>& matches) const {
    // Keep the order in which the options are defined, as the message lists them.
    std::vector<std::string> names;
    for (const auto& option : parser_.options_)
      for (const auto& flag : option.flags)
        for (const auto& m : matches)
          if (m.flag == flag) names.push_back(flag);
    parser_.error("ambiguous option: " + arg.substr(0, arg.find('=')) + " could match " + text::join(names, ", "));
  }

  void collectConflicts() {
    for (const auto& group : parser_.groups_) {
      std::vector<const OptionDefinition*> members;
      for (const auto& dest : group.dests)
        if (const auto* option = parser_.findByDest(dest)) members.push_back(option);
      // Entered in both directions, so the clash is found whichever of the two is taken first.
      for (const auto* a : members)
        for (const auto* b : members)
          if (a != b) conflicts_[a].push_back(b);
    }
  }

  void takeWords() {
    std::size_t next = 0;
    while (next < words_.size()) {
      const Word& word = words_[next++];
      if (word.kind != Word::Option) {
        // A word that no option took as a value is kept for the final check, an unknown option or
        // the separator among them. Its text comes from args_ because a Word of these kinds holds
        // none.
        extras_.push_back(args_[next - 1]);
        continue;
      }
      // All steps of a bundle are read before any is taken, so that a bad
      // letter at its end stops even a --help at its start.
      for (const auto& step : expandBundledFlags(word, next)) apply(step);
    }
  }

  /// Short flags may be bundled ("-hl 5"): each flag takes the next letter as
  /// the following option; only the last one may take a value. `next` moves
  /// past the words that the last option takes as its value.
  std::vector<Step> expandBundledFlags(const Word& word, std::size_t& next) const {
    const OptionDefinition* option = word.option;
    std::optional<std::string> inlineValue = word.inlineValue;
    std::string flag = word.flag;
    std::vector<Step> steps;
    // Each turn uses up one letter, so the loop ends. For "-hl 5": "-h" takes no value, its rest
    // "l" becomes the flag "-l", and that one reads "5" from the next word.
    while (!option->takesValue()) {
      steps.push_back({option, {}});
      const bool shortFlag = flag.size() == 2 && flag[1] != '-';
      // A long flag cannot be bundled, so "--dry-run=yes" is refused, and so is "--dry-run=" with
      // its empty value.
      if (!inlineValue || inlineValue->empty() || !shortFlag) {
        if (inlineValue) ignoredArgument(*option, *inlineValue);
        return steps;
      }
      const std::string letter = std::string("-") + (*inlineValue)[0];
      const auto it = byFlag_.find(letter);
      if (it == byFlag_.end()) ignoredArgument(*option, *inlineValue);
      const std::string rest = inlineValue->substr(1);
      option = it->second;
      flag = letter;
      inlineValue = rest.empty() ? std::nullopt : std::optional<std::string>(rest);
    }
    steps.push_back({option, valueTexts(*option, inlineValue, next)});
    return steps;
  }

  [[noreturn]] void ignoredArgument(const OptionDefinition& option, const std::string& text) const {
    parser_.error("argument " + option.displayName() + ": ignored explicit argument " + quoteText(text));
  }

  std::vector<std::string> valueTexts(const OptionDefinition& option, const std::optional<std::string>& inlineValue,
                                      std::size_t& next) const {
    std::vector<std::string> texts;
    // An attached value is the whole value, even for a list option: in "--delete-clients=a b" the
    // "b" is left over.
    if (inlineValue) {
      texts.push_back(*inlineValue);
    } else {
      // Stops at the first word not classified as an argument, so an option or "--" ends a list.
      // `next` is the caller's position, and moving it keeps these words from being read again.
      while (next < words_.size() && words_[next].kind == Word::Argument) {
        texts.push_back(args_[next++]);
        if (option.arity == OptionDefinition::Arity::One) break;
      }
    }
    if (texts.empty())
      parser_.error("argument " + option.displayName() + ": " +
                    (option.arity == OptionDefinition::Arity::One ? "expected one argument"
                                                                  : "expected at least one argument"));
    return texts;
  }

  void apply(const Step& step) {
    const auto& [option, texts] = step;
    if (!option->takesValue()) {
      // Help and version pass a null that is not stored, because take ends the run for them.
      take(*option, option->action == OptionDefinition::Action::StoreTrue ? Value(true) : Value());
    } else if (option->arity == OptionDefinition::Arity::One) {
      take(*option, convert(*option, texts.front(), ""));
    } else {
      Value list = Value::newList();
      for (const auto& t : texts) list.mutableList().push_back(convert(*option, t, ""));
      take(*option, list);
    }
  }

  // `origin` is empty for the command line and names the variable for a value from the
  // environment, so the message tells the user where to look.
  Value convert(const OptionDefinition& option, const std::string& text, const std::string& origin) const {
    std::optional<Value> v;
    const char* typeName = "";
    switch (option.type) {
      case OptionDefinition::Type::Text: v = Value(text); break;
      case OptionDefinition::Type::Integer: v = toInteger(text); typeName = "int"; break;
      case OptionDefinition::Type::Number: v = toNumber(text); typeName = "float"; break;
    }
    if (!v)
      parser_.error("argument " + option.displayName() + ": invalid " + typeName + " value: " + quoteText(text) +
                    origin);
    // Compares converted values, not texts, so other spellings of a listed number are accepted.
    if (!option.choices.empty() &&
        std::find(option.choices.begin(), option.choices.end(), *v) == option.choices.end()) {
      std::vector<std::string> names;
      for (const auto& c : option.choices) names.push_back(c.quotedText());
      parser_.error("argument " + option.displayName() + ": invalid choice: " + v->quotedText() + " (choose from " +
                    text::join(names, ", ") + ")" + origin);
    }
    return *v;
  }

  // Options are handled in command-line order, and a repeated one overwrites its earlier value.
  // Whatever stands before --help has been checked by then; values after it are not converted any
  // more.
  void take(const OptionDefinition& option, Value value) {
    seen_.insert(&option);
    // A value equal to the default does not count towards a conflict, so giving an option its
    // default clashes with nothing.
    if (!(value == option.defaultValue)) {
      seenNonDefault_.insert(&option);
      for (const auto* other : conflicts_[&option])
        if (seenNonDefault_.count(other))
          parser_.error("argument " + option.displayName() + ": not allowed with argument " + other->displayName());
    }
    switch (option.action) {
      case OptionDefinition::Action::Help:
        *parser_.out_ << parser_.formatHelp();
        parser_.out_->flush();
        throw ExitRequest(0);
      case OptionDefinition::Action::Version:
        *parser_.out_ << parser_.formatter_->formatText(parser_.version_);
        parser_.out_->flush();
        throw ExitRequest(0);
      default:
        values_.mutableMap().set(option.dest, std::move(value));
    }
  }

  /// Options not given: the environment variable, converted and checked as a
  /// command-line value would be, else the default.
  void fillFromEnvironmentAndDefaults() {
    for (const auto& option : parser_.options_) {
      // Leaves out help and version, whose SUPPRESS default must not appear in the result.
      if (!option.takesValue() && option.action != OptionDefinition::Action::StoreTrue) continue;
      if (seen_.count(&option)) continue;
      std::optional<std::string> fromEnv;
      // An empty env_ stands for no environment at all. A variable that is set but empty counts as
      // given, so an Integer option reports it as an invalid value.
      if (!option.envVar.empty() && env_) fromEnv = env_(option.envVar);
      if (fromEnv && option.takesValue()) {
        const std::string origin = " (from the environment variable " + option.envVar + ")";
        Value v = convert(option, *fromEnv, origin);
        // A variable is one text and is not split, so a list option gets a list of one item.
        if (option.arity == OptionDefinition::Arity::OneOrMore) v = Value::list({v});
        values_.mutableMap().set(option.dest, v);
      } else {
        // Defaults are stored as they are, without conversion or a check against the choices.
        values_.mutableMap().set(option.dest, option.defaultValue);
      }
    }
  }

  // values_ was filled in the order of the command line, then of the gaps; building it anew makes
  // the result independent of how the user ordered the options.
  Value inDefinitionOrder() const {
    const Map& values = values_.asMap();
    Value ordered = Value::newMap();
    for (const auto& option : parser_.options_)
      if (values.contains(option.dest)) ordered.mutableMap().set(option.dest, values.at(option.dest));
    return ordered;
  }

  // Collects all missing options into one message, ahead of the unrecognized words. seen_ knows
  // the command line alone, so a variable does not satisfy a required option.
  void checkRequiredAndExtras() const {
    std::vector<std::string> missing;
    for (const auto& option : parser_.options_)
      if (option.required && !seen_.count(&option)) missing.push_back(option.displayName());
    if (!missing.empty()) parser_.error("the following arguments are required: " + text::join(missing, ", "));
    if (!extras_.empty()) parser_.error("unrecognized arguments: " + text::join(extras_, " "));
  }

  const ArgumentParser& parser_;
  const std::vector<std::string>& args_;
  const EnvLookup& env_;
  // Sorted by flag, not by definition, which is why reportAmbiguity goes back to the parser's list
  // for its order.
  std::map<std::string, const OptionDefinition*> byFlag_;
  std::vector<Word> words_;
  Value values_ = Value::newMap();
  // Options given on the command line, held by address; values from the environment or the
  // defaults are not entered.
  std::set<const OptionDefinition*> seen_;
  std::set<const OptionDefinition*> seenNonDefault_;
  std::map<const OptionDefinition*, std::vector<const OptionDefinition*>> conflicts_;
  std::vector<std::string> extras_;
};

// A new Run each time leaves no state between parses. `args` must come without the program name,
// which would otherwise be reported as an unrecognized argument.
Value ArgumentParser::parse(const std::vector<std::string>& args, const EnvLookup& env) const {
  return Run(*this, args, env).result();
}

}  // namespace vdc
