/*
 * Turns log records into text from %-style formats. A format is parsed once, at construction, into
 * literal and field segments; rendering then walks these, looks each field up in the record,
 * converts it and pads it. The colour variant renders a copy of the record carrying two extra
 * fields. The wrapping variant joins the context values into the record first, lets the inner
 * formatter render, and masks secrets last. Formatting writes to the record it is given (the time
 * text, the context string), so the record is not constant there.
 */
#include "common/logging/formatters.h"

#include <ctime>

#include <fmt/format.h>

#include "common/failures.h"
#include "common/logging/constants.h"
#include "common/logging/context.h"
#include "common/logging/secrets.h"
#include "common/text.h"
#include "common/utf8.h"

namespace vdc::logging {

namespace {


// Leaves i on the first character that is no digit. Without digits it returns 0 and moves nothing,
// so "%(x).f" means precision 0, not "no precision".
int readNumber(std::string_view text, std::size_t& i) {
  int n = 0;
  while (i < text.size() && text::isDigit(text[i])) n = n * 10 + (text[i++] - '0');
  return n;
}

// Widths and precisions count characters, not bytes: a context value such as
// "Schüle" takes six places of the padded field.
bool startsCharacter(char c) { return !utf8::isContinuation(c); }

std::size_t characterCount(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += startsCharacter(c) ? 1 : 0;
  return n;
}

/// The first `count` characters of the text.
void keepCharacters(std::string& text, std::size_t count) {
  // Cuts at the first byte of character number count + 1, so a multi-byte character is never
  // split. With count 4, "Schüle" becomes "Schü", which is five bytes. A shorter text stays as it
  // is.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!startsCharacter(text[i])) continue;
    if (seen++ == count) {
      text.resize(i);
      return;
    }
  }
}

// A width of -1 means none was given, and a text already wide enough is never cut. Left alignment
// wins over zero filling.
std::string pad(std::string text, int width, bool left, bool zeros) {
  const std::size_t length = characterCount(text);
  if (width < 0 || length >= static_cast<std::size_t>(width)) return text;
  const std::size_t fill = static_cast<std::size_t>(width) - length;
  if (left) return text + std::string(fill, ' ');
  if (zeros) {
    // Zeros go between the sign and the digits: "-5" at width 4 becomes "-005", not "00-5".
    const std::size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.insert(sign, fill, '0');
  }
  return std::string(fill, ' ') + text;
}

std::string convert(const LogRecord::Field& value, char conversion, int precision, std::string_view name) {
  switch (conversion) {
    case 'd':
    case 'i':
    case 'u': {
      if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
      // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
      if (const auto* d = std::get_if<double>(&value)) return std::to_string(static_cast<std::int64_t>(*d));
      throw TypeFailure(fmt::format("%d format: a real number is required, not str (field {})", name));
    }
    case 'f': {
      double d = 0;
      if (const auto* i = std::get_if<std::int64_t>(&value)) d = static_cast<double>(*i);
      else if (const auto* f = std::get_if<double>(&value)) d = *f;
      else throw TypeFailure(fmt::format("must be real number, not str (field {})", name));
      return fmt::format("{:.{}f}", d, precision < 0 ? 6 : precision);
    }
    default: {  // 's' and 'r'
      std::string text;
      if (const auto* i = std::get_if<std::int64_t>(&value)) text = std::to_string(*i);
      else if (const auto* d = std::get_if<double>(&value)) text = floatText(*d);
      else text = conversion == 'r' ? quoteText(std::get<std::string>(value)) : std::get<std::string>(value);
      // The cut comes after quoting, so a short precision with 'r' can remove the closing quote.
      // Numbers are cut as text too.
      if (precision >= 0) keepCharacters(text, static_cast<std::size_t>(precision));
      return text;
    }
  }
}

}  // namespace

// Parsing here makes a malformed format fail at construction instead of at the first record.
// "[%(msecs)03d]" becomes the literal "[", the field msecs with flag "0", width 3 and conversion
// 'd', and the literal "]".
Formatter::Formatter(std::string_view format, std::optional<std::string> datefmt)
    : format_(format.empty() ? "%(message)s" : format), datefmt_(std::move(datefmt)) {
  const std::string_view text = format_;
  std::string literal;
  auto flushLiteral = [&] {
    if (literal.empty()) return;
    Segment text;
    text.literal = std::move(literal);
    segments_.push_back(std::move(text));
    // A moved-from string has an unspecified value; clearing it lets the next literal start empty.
    literal.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      literal += text[i++];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      literal += '%';
      i += 2;
      continue;
    }
    if (i + 1 >= text.size() || text[i + 1] != '(')
      throw ValueFailure(fmt::format("Invalid format {} for '%' style", quoteText(format_)));
    const auto close = text.find(')', i + 2);
    if (close == std::string_view::npos)
      throw ValueFailure(fmt::format("Invalid format {} for '%' style", quoteText(format_)));
    Segment field;
    field.isField = true;
    field.literal = std::string(text.substr(i + 2, close - i - 2));
    i = close + 1;
    // Flags are read before the width, so in "03d" the 0 is a flag and only the 3 is the width.
    while (i < text.size() && std::string_view("#0- +").find(text[i]) != std::string_view::npos)
      field.flags += text[i++];
    if (i < text.size() && text::isDigit(text[i])) field.width = readNumber(text, i);
    if (i < text.size() && text[i] == '.') {
      ++i;
      field.precision = readNumber(text, i);
    }
    if (i >= text.size() || std::string_view("diusrf").find(text[i]) == std::string_view::npos)
      throw ValueFailure(fmt::format("Invalid format {} for '%' style", quoteText(format_)));
    field.conversion = text[i++];
    if (field.literal == "asctime") usesTime_ = true;
    // The text collected before the field must be stored first, since segment order is output
    // order.
    flushLiteral();
    segments_.push_back(std::move(field));
  }
  flushLiteral();
}

std::string Formatter::formatTime(const LogRecord& record) const {
  // Floor rounds down to the whole second, so the time never shows a second that has not been
  // reached.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(record.created));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char buffer[256];
  const std::string& pattern = datefmt_ ? *datefmt_ : std::string("%Y-%m-%d %H:%M:%S");
  // strftime returns 0 when the result does not fit the buffer; the text is then empty rather than
  // truncated.
  const std::size_t n = std::strftime(buffer, sizeof buffer, pattern.c_str(), &local);
  std::string text(buffer, n);
  if (!datefmt_) text += fmt::format(",{:03d}", static_cast<int>(record.msecs()));
  return text;
}

std::string Formatter::render(const LogRecord& record) const {
  std::string out;
  out.reserve(128 + record.message.size());
  for (const Segment& s : segments_) {
    if (!s.isField) {
      out += s.literal;
      continue;
    }
    auto value = record.field(s.literal);
    if (!value) throw KeyFailure(quoteText(s.literal));
    const bool left = s.flags.find('-') != std::string::npos;
    // Zero filling is for numbers only; text conversions are filled with spaces even with the 0
    // flag.
    const bool zeros = s.flags.find('0') != std::string::npos && s.conversion != 's' && s.conversion != 'r';
    std::string text = convert(*value, s.conversion, s.precision, s.literal);
    if (s.flags.find('+') != std::string::npos && zeros && !text.starts_with('-')) text.insert(0, "+");
    out += pad(std::move(text), s.width, left, zeros);
  }
  return out;
}

std::string Formatter::format(LogRecord& record) const {
  // The time text has to be in the record before rendering, which reads fields from there. Formats
  // without asctime skip the work.
  if (usesTime_) record.asctime = formatTime(record);
  std::string text = render(record);
  if (record.excText) {
    // The traceback starts on its own line, without a blank line when the text already ends in a
    // break.
    if (!text.ends_with('\n')) text += '\n';
    text += *record.excText;
  }
  return text;
}

std::string Formatter::describe() const { return fmt::format("<Formatter {}>", quoteText(format_)); }

ColoredFormatter::ColoredFormatter(std::string_view format, std::optional<std::string> datefmt,
                                   const std::map<std::string, std::string, std::less<>>& logColors)
    : Formatter(format, std::move(datefmt)) {
  // Colour names are translated to sequences once, so formatting a record needs only a lookup by
  // level name.
  for (const auto& [level, color] : logColors.empty() ? LOG_COLORS : logColors)
    sequences_.emplace(level, ansiColor(color));
}

std::string ColoredFormatter::format(LogRecord& record) const {
  // The colour fields belong to this rendering only, not to the record other handlers see.
  LogRecord coloured = record;
  auto it = sequences_.find(record.levelname);
  // A level without a colour gets an empty string. The field must still exist, or rendering would
  // raise a KeyFailure.
  coloured.extra.insert_or_assign("log_color", it == sequences_.end() ? std::string() : it->second);
  coloured.extra.insert_or_assign("reset", std::string(ANSI_RESET));
  std::string text = Formatter::format(coloured);
  // The base class stored the time text in the copy; it is handed back so that the caller's record
  // has it as after a plain format.
  record.asctime = std::move(coloured.asctime);
  return text;
}

std::string ColoredFormatter::describe() const {
  return fmt::format("<ColoredFormatter {}>", quoteText(formatText()));
}

std::atomic<bool> ContextSecretFormatter::logger_name_in_context_string{false};

// A null argument is replaced by a default formatter, so orig_ is set from the start and the other
// methods use it unchecked.
ContextSecretFormatter::ContextSecretFormatter(std::shared_ptr<Formatter> orig)
    : orig_(orig ? std::move(orig) : std::make_shared<Formatter>()) {}

std::string ContextSecretFormatter::format(LogRecord& record) const {
  if (record.context) {
    const bool withLogger = logger_name_in_context_string_override.value_or(logger_name_in_context_string.load());
    // Held only while the map is read and joined; it is released before the inner formatter runs.
    std::lock_guard lock(contextMutex());
    if (!record.context->empty()) {
      std::string joined;
      bool first = true;
      for (const auto& [key, value] : *record.context) {
        // Skipping before the comma is written leaves no stray separator: instance=a, logger=b,
        // zone=c gives "a,c". If logger is the sole entry, the context string becomes empty.
        if (key == "logger" && !withLogger) continue;
        if (!first) joined += ',';
        first = false;
        joined += value.plainText();
      }
      record.contextstring = std::move(joined);
    }
  }
  std::string text = orig_->format(record);
  // Masking comes last so that it covers the whole line: message, context values and traceback
  // alike.
  if (secret_filter_enabled_) text = secret_filter().mask(std::move(text));
  return text;
}

std::string ContextSecretFormatter::describe() const {
  return fmt::format("<ContextSecretFormatter around {}>", orig_->describe());
}

}  // namespace vdc::logging
