// The help formatter of the connector's command line: colours on a terminal,
// "Usage: " as the head of the usage line, and each option's default after
// its help text.
#pragma once

#include <optional>
#include <string>

#include "directoryconnector/config/parser.h"

namespace vdc {

/// The colour texts; all empty (CY absent) when standard output is no terminal.
struct HelpColours {
  std::string CN;  // end of every coloured piece
  std::string CB;
  std::string CC;  // placeholders and upper-case words
  std::string CW;  // option strings and the program name
  std::optional<std::string> CY;

  static HelpColours forTerminal(bool isTerminal);
  /// Fixed once per process, from whether standard output is a terminal.
  static const HelpColours& process();
};

class VeskHelpFormatter : public HelpFormatter {
 public:
  explicit VeskHelpFormatter(HelpColours colours = HelpColours::process(), int width = 100,
                             int maxHelpPosition = 30);

  const HelpColours& colours() const { return colours_; }

 protected:
  std::string wholeText(std::string text) const override;
  std::string usageOptions(std::string text) const override;
  std::string optionInvocation(std::string text) const override;
  std::string placeholder(const OptionDefinition& option, std::string text) const override;
  std::string helpText(const OptionDefinition& option) const override;

 private:
  std::string colourOptionStrings(const std::string& text) const;

  HelpColours colours_;
};

}  // namespace vdc
