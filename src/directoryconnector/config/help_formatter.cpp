/*
 * Colours the help and usage texts that the base HelpFormatter lays out. The base class calls the
 * overridden hooks piece by piece while it builds the text, and wholeText on the finished text.
 * Colours go in before the layout is measured, which works because visibleLength skips the escape
 * sequences. With the empty colour texts used when there is no terminal, the same code yields
 * plain text.
 */
#include "directoryconnector/config/help_formatter.h"
#include "common/text.h"

#include <unistd.h>

namespace vdc {

namespace {
bool isUpperWordChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_'; }
}  // namespace

// Empty texts make the concatenations below add nothing, so the hooks need no terminal test of
// their own.
HelpColours HelpColours::forTerminal(bool isTerminal) {
  if (!isTerminal) return HelpColours{};
  return HelpColours{"\x1b[0;0;0m", "\x1b[1;34;49m", "\x1b[1;36;49m", "\x1b[1;39;49m",
                     std::string("\x1b[0;33;49m")};
}

const HelpColours& HelpColours::process() {
  static const HelpColours colours = forTerminal(isatty(STDOUT_FILENO) == 1);
  return colours;
}

VeskHelpFormatter::VeskHelpFormatter(HelpColours colours, int width, int maxHelpPosition)
    : HelpFormatter(width, maxHelpPosition), colours_(std::move(colours)) {}

// The head comes out with a capital letter, so the second pass that formatHelp makes over a
// finished usage does not find it again.
std::string VeskHelpFormatter::wholeText(std::string text) const {
  // "usage: PROG " becomes "Usage: " with the program name coloured.
  static const std::string head = "usage:";
  std::string out;
  std::size_t p = 0;
  while (true) {
    const auto at = text.find(head, p);
    if (at == std::string::npos) break;
    std::size_t i = at + head.size();
    const std::size_t gapStart = i;
    while (i < text.size() && text::isAsciiSpace(text[i])) ++i;
    const std::size_t progStart = i;
    while (i < text.size() && !text::isAsciiSpace(text[i])) ++i;
    const std::size_t progEnd = i;
    while (i < text.size() && text::isAsciiSpace(text[i])) ++i;
    // Unless blanks, a name and white space follow, this is no usage head: it is copied unchanged
    // and the search goes on behind it.
    if (i == gapStart || progEnd == progStart || i == progEnd) {
      out += text.substr(p, at + head.size() - p);
      p = at + head.size();
      continue;
    }
    out += text.substr(p, at - p);
    out += "Usage: " + colours_.CW + text.substr(progStart, progEnd - progStart) + colours_.CN + " ";
    p = i;
  }
  return out + text.substr(p);
}

// Works in two passes: words from a dash to the next blank, then runs of two or more capitals or
// underscores. The escape sequences added first hold no capitals, so the second pass leaves them
// whole.
std::string VeskHelpFormatter::colourOptionStrings(const std::string& text) const {
  std::string dashed;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '-' && i + 1 < text.size() && !text::isAsciiSpace(text[i + 1])) {
      std::size_t e = i;
      while (e < text.size() && !text::isAsciiSpace(text[e])) ++e;
      dashed += colours_.CW + text.substr(i, e - i) + colours_.CN;
      i = e;
      continue;
    }
    dashed += text[i++];
  }
  std::string out;
  for (std::size_t i = 0; i < dashed.size();) {
    std::size_t e = i;
    while (e < dashed.size() && isUpperWordChar(dashed[e])) ++e;
    if (e - i >= 2) {
      out += colours_.CC + dashed.substr(i, e - i) + colours_.CN;
      i = e;
      continue;
    }
    out.append(dashed, i, e == i ? 1 : e - i);
    i = e == i ? i + 1 : e;
  }
  return out;
}

std::string VeskHelpFormatter::usageOptions(std::string text) const { return colourOptionStrings(text); }

std::string VeskHelpFormatter::optionInvocation(std::string text) const { return colourOptionStrings(text); }

std::string VeskHelpFormatter::placeholder(const OptionDefinition&, std::string text) const {
  return colours_.CC + text + colours_.CN;
}

// The suffix is a template that expandHelp fills in later; a help text that already places its
// default gets no second one.
std::string VeskHelpFormatter::helpText(const OptionDefinition& option) const {
  const bool positional = option.flags.empty();
  if (option.dest.find("passphrase") != std::string::npos || option.help.find("%(default)") != std::string::npos ||
      (option.defaultValue.isString() && option.defaultValue.asString() == SUPPRESS) || positional)
    return option.help;
  return option.help + " (default: %(default)s)";
}

}  // namespace vdc
