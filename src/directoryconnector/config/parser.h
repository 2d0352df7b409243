// A small command-line parser in the classic layout: a usage line that lists
// every option with its placeholder, an options section with the help texts in
// a column, errors that print the usage and a message and end with status 2.
//
// The help is built through replaceable steps (HelpFormatter), so a derived
// formatter can colour option strings and append defaults.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/value.h"

namespace vdc {

/// The default of an option that puts nothing into the parse result (--help, --version).
extern const std::string SUPPRESS;

/// Looks up an environment variable; empty when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
/// The process's own environment.
EnvLookup processEnvironment();

struct OptionDefinition {
  enum class Action { Help, Version, Store, StoreTrue };
  enum class Type { Text, Integer, Number };
  enum class Arity { One, OneOrMore };

  // The first one names the option in the usage line. Without flags the entry
  // is a positional argument, which the help shows but the parser does not read.
  std::vector<std::string> flags;
  std::string dest;
  Action action = Action::Store;
  Type type = Type::Text;
  Arity arity = Arity::One;
  std::vector<Value> choices;  // empty: any value
  Value defaultValue;
  bool required = false;
  std::string help;
  std::string envVar;  // consulted when the option is absent from the command line

  bool takesValue() const { return action == Action::Store; }
  /// "--log-level-stderr/-l", the name used in error messages.
  std::string displayName() const;
};

/// Options of which at most one may be given.
struct ExclusiveGroup {
  std::string name;
  std::vector<std::string> dests;
};

class ArgumentParser;

/// The standard help layout. Each protected step takes the text that the
/// standard layout produces for one piece and may change it.
class HelpFormatter {
 public:
  explicit HelpFormatter(int width = 100, int maxHelpPosition = 30);
  virtual ~HelpFormatter() = default;

  std::string formatHelp(const ArgumentParser& parser) const;
  std::string formatUsage(const ArgumentParser& parser) const;
  /// A free text such as the version, wrapped to the width.
  std::string formatText(const std::string& text) const;

 protected:
  /// The finished help text, usage text or free text.
  virtual std::string wholeText(std::string text) const { return text; }
  /// The options part of the usage line (called for each wrappable piece of it).
  virtual std::string usageOptions(std::string text) const { return text; }
  /// The left column of one option: its option strings with their placeholder.
  virtual std::string optionInvocation(std::string text) const { return text; }
  /// The placeholder of one option: its upper-case destination or its choices.
  virtual std::string placeholder(const OptionDefinition&, std::string text) const { return text; }
  /// The help text of one option before "%(default)s" and the like are filled in.
  virtual std::string helpText(const OptionDefinition& option) const { return option.help; }

 private:
  std::string formatArgs(const OptionDefinition& option) const;
  std::string usagePart(const OptionDefinition& option) const;
  std::string usageBody(const ArgumentParser& parser) const;
  std::string invocation(const OptionDefinition& option) const;
  std::string expandHelp(const ArgumentParser& parser, const OptionDefinition& option) const;
  std::string optionEntry(const ArgumentParser& parser, const OptionDefinition& option,
                          int helpPosition) const;
  std::string finish(std::string text) const;

  int width_;
  int maxHelpPosition_;
};

/// Where a parser writes --help and --version (out) and errors (err); null:
/// the process's standard output and error.
struct ParserStreams {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

class ArgumentParser {
 public:
  ArgumentParser(std::string prog, std::string version, std::shared_ptr<const HelpFormatter> formatter,
                 ParserStreams streams = {});

  void addOption(OptionDefinition option);
  void addExclusiveGroup(ExclusiveGroup group);

  const std::string& prog() const { return prog_; }
  const std::string& version() const { return version_; }
  const std::vector<OptionDefinition>& options() const { return options_; }
  const std::vector<ExclusiveGroup>& groups() const { return groups_; }
  const OptionDefinition* findByDest(const std::string& dest) const;

  /// Parses the arguments (without the program name). The result holds a value
  /// for every destination except those of --help and --version: the command
  /// line's, else the environment variable's, else the default. --help,
  /// --version and errors write their text and raise ExitRequest.
  Value parse(const std::vector<std::string>& args, const EnvLookup& env) const;

  std::string formatHelp() const { return formatter_->formatHelp(*this); }
  std::string formatUsage() const { return formatter_->formatUsage(*this); }

  /// Writes the usage and "PROG: error: MESSAGE" to the error stream; raises ExitRequest(2).
  [[noreturn]] void error(const std::string& message) const;

 private:
  class Run;  // one parse of an argument list

  std::string prog_;
  std::string version_;
  std::shared_ptr<const HelpFormatter> formatter_;
  std::vector<OptionDefinition> options_;
  std::vector<ExclusiveGroup> groups_;
  std::ostream* out_;
  std::ostream* err_;
};

/// Number of characters a terminal shows for the text: UTF-8 code points,
/// colour sequences not counted.
std::size_t visibleLength(const std::string& text);

/// Greedy line breaking of a text at white space and after hyphens inside
/// words, as the help texts are wrapped.
std::vector<std::string> wrapText(const std::string& text, std::size_t width);

}  // namespace vdc
