/*
 * Holds the tables that translate between level names, framework levels and vesk levels, with
 * lookups that either fall back or throw on unknown input. The reverse tables are computed from
 * the forward ones, so a level is entered in one place. Each source table must stay above the
 * table derived from it, because they are initialised in the order they are written.
 */
#include "common/logging/constants.h"

#include <fmt/format.h>

#include "common/failures.h"
#include "common/value.h"

namespace vdc::logging {

// Second names such as WARN or DEBUG2 are left out, so levelFromName refuses them.
const std::map<int, std::string> LEVEL_TO_NAME = {
    {SECRET, "SECRET"}, {TRACE, "TRACE"},       {DEBUG, "DEBUG"},         {INFO, "INFO"},
    {NOTICE, "NOTICE"}, {WARNING, "WARNING"},   {ERROR, "ERROR"},         {CRITICAL, "CRITICAL"},
    {ESSENTIAL, "ESSENTIAL"}, {NONE, "NONE"},
};

const std::map<std::string, int, std::less<>> NAME_TO_LEVEL = [] {
  std::map<std::string, int, std::less<>> names;
  for (const auto& [level, name] : LEVEL_TO_NAME) names.emplace(name, level);
  return names;
}();

const std::map<int, int> LEVEL_TO_VESK_LEVEL = [] {
  std::map<int, int> table;
  // The scales run in opposite directions: vesk 9 gives 10, vesk 4 gives 60 and vesk 0 gives 100.
  for (int vesk = 0; vesk <= 9; ++vesk) table.emplace(100 - 10 * vesk, vesk);
  return table;
}();

const std::map<int, int> VESK_LEVEL_TO_LEVEL = [] {
  std::map<int, int> table;
  for (const auto& [level, vesk] : LEVEL_TO_VESK_LEVEL) table.emplace(vesk, level);
  return table;
}();

const std::map<std::string, std::string, std::less<>> LOG_COLORS = {
    {"SECRET", "thin_yellow"}, {"TRACE", "thin_white"},     {"DEBUG", "white"},
    {"INFO", "bold_white"},    {"NOTICE", "bold_green"},    {"WARNING", "bold_yellow"},
    {"ERROR", "red"},          {"CRITICAL", "bold_red"},    {"ESSENTIAL", "bold_cyan"},
};

std::string levelName(int level) {
  if (auto it = LEVEL_TO_NAME.find(level); it != LEVEL_TO_NAME.end()) return it->second;
  return fmt::format("Level {}", level);
}

int levelFromName(std::string_view name) {
  if (auto it = NAME_TO_LEVEL.find(name); it != NAME_TO_LEVEL.end()) return it->second;
  throw ValueFailure(fmt::format("Unknown level: {}", quoteText(name)));
}

int veskToLevel(int veskLevel) {
  if (auto it = VESK_LEVEL_TO_LEVEL.find(veskLevel); it != VESK_LEVEL_TO_LEVEL.end()) return it->second;
  throw KeyFailure(std::to_string(veskLevel));
}

// A level between the steps, such as 65, throws here, whereas recordVeskLevel returns it
// unchanged.
int levelToVesk(int level) {
  if (auto it = LEVEL_TO_VESK_LEVEL.find(level); it != LEVEL_TO_VESK_LEVEL.end()) return it->second;
  throw KeyFailure(std::to_string(level));
}

// One prefix is cut off and becomes the style: "bold_green" leaves "green" and gives "\033[1;32m",
// while plain "red" gives "\033[31m". A second prefix would stay in the name and be refused.
std::string ansiColor(std::string_view colorName) {
  if (colorName.empty()) return "";
  std::string settings;
  if (colorName.starts_with("bold_")) {
    settings = "1;";
    colorName.remove_prefix(5);
  } else if (colorName.starts_with("thin_")) {
    settings = "2;";
    colorName.remove_prefix(5);
  }
  static const std::map<std::string, int, std::less<>> colors = {
      {"red", 31}, {"green", 32}, {"yellow", 33}, {"cyan", 36}, {"white", 37}};
  auto it = colors.find(colorName);
  if (it == colors.end()) throw ValueFailure(fmt::format("Unknown colour: {}", quoteText(colorName)));
  return fmt::format("\033[{}{}m", settings, it->second);
}

}  // namespace vdc::logging
