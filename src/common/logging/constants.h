// Level scales, level tables, colours and line layouts of the logging library.
//
// Two scales live side by side: the vesk level (0..9, higher = more detail) is
// what options take and what the first field of a line shows; the framework
// level (10..100, lower = more detail) is what loggers, handlers and records use.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace vdc::logging {

/// Framework levels. NOTSET on a logger means "inherit"; on a handler "pass all".
enum Level : int {
  NOTSET = 0,
  SECRET = 10,
  CONFIDENTIAL = 10,
  TRACE = 20,
  DEBUG2 = 20,  // the second name of TRACE, not of DEBUG
  DEBUG = 30,
  INFO = 40,
  NOTICE = 50,
  WARNING = 60,
  WARN = 60,
  ERROR = 70,
  CRITICAL = 80,
  ESSENTIAL = 90,
  COMMENT = 90,
  NONE = 100,  // a threshold only
};

// Vesk levels.
inline constexpr int LOG_SECRET = 9;
inline constexpr int LOG_CONFIDENTIAL = 9;
inline constexpr int LOG_TRACE = 8;
inline constexpr int LOG_DEBUG = 7;
inline constexpr int LOG_DEBUG2 = 7;  // DEBUG on this scale, although debug2() logs at TRACE
inline constexpr int LOG_INFO = 6;
inline constexpr int LOG_NOTICE = 5;
inline constexpr int LOG_WARNING = 4;
inline constexpr int LOG_WARN = 4;
inline constexpr int LOG_ERROR = 3;
inline constexpr int LOG_CRITICAL = 2;
inline constexpr int LOG_ESSENTIAL = 1;
inline constexpr int LOG_COMMENT = 1;
inline constexpr int LOG_NONE = 0;
inline constexpr int LOG_NOTSET = 0;

/// Framework level -> level name, for exactly the ten named levels.
extern const std::map<int, std::string> LEVEL_TO_NAME;
/// Level name -> framework level; the only names accepted where a level is given by name.
extern const std::map<std::string, int, std::less<>> NAME_TO_LEVEL;
/// Framework level (10, 20, ..., 100) -> vesk level.
extern const std::map<int, int> LEVEL_TO_VESK_LEVEL;
/// Vesk level (0..9) -> framework level.
extern const std::map<int, int> VESK_LEVEL_TO_LEVEL;
/// Colour name of each level name (NONE has none).
extern const std::map<std::string, std::string, std::less<>> LOG_COLORS;

inline constexpr std::string_view DEFAULT_FORMAT =
    "[%(vesklevel)d] [%(asctime)s.%(msecs)03d] [%(contextstring)-15s] %(message)s   "
    "(%(filename)s:%(lineno)d)";
inline constexpr std::string_view DEFAULT_COLORED_FORMAT =
    "%(log_color)s[%(vesklevel)d] [%(asctime)s.%(msecs)03d]%(reset)s [%(contextstring)-15s] "
    "%(message)s   (%(filename)s:%(lineno)d)";
inline constexpr std::string_view DATETIME_FORMAT = "%Y-%m-%d %H:%M:%S";
inline constexpr std::string_view SECRET_REPLACEMENT_STRING = "***secret***";
/// Version of the common library that the logging library belongs to.
inline constexpr std::string_view VESKCOMMON_VERSION = "4.3.0.78";

/// The level name of a framework level; "Level N" for a number without a name.
std::string levelName(int level);
/// The framework level of one of the ten level names; a ValueFailure for any other name.
int levelFromName(std::string_view name);
/// VESK_LEVEL_TO_LEVEL lookup; a KeyFailure outside 0..9.
int veskToLevel(int veskLevel);
/// LEVEL_TO_VESK_LEVEL lookup; a KeyFailure for anything but 10, 20, ..., 100.
int levelToVesk(int level);
/// The vesk level a record shows: the table entry, or the level unchanged when it has none.
constexpr int recordVeskLevel(int level) {
  return (level >= 10 && level <= 100 && level % 10 == 0) ? 10 - level / 10 : level;
}
/// The ANSI sequence for a colour name such as "bold_green" ("" for an empty name).
std::string ansiColor(std::string_view colorName);
inline constexpr std::string_view ANSI_RESET = "\033[0m";

}  // namespace vdc::logging
