// Formatters that fill record formats written in the %(field)s style:
// "%(name)s", "%(contextstring)-15s", "%(msecs)03d", "%%" for a percent sign.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/logging/record.h"

namespace vdc::logging {

class Formatter {
 public:
  /// An empty format means the message alone. A malformed format is refused (ValueFailure).
  explicit Formatter(std::string_view format = "%(message)s", std::optional<std::string> datefmt = {});
  virtual ~Formatter() = default;

  /// The finished text of the record, with the traceback after it when it has one.
  /// A field the record lacks raises a KeyFailure.
  virtual std::string format(LogRecord& record) const;
  /// The creation time by the date format; without one "YYYY-MM-DD hh:mm:ss,mmm".
  virtual std::string formatTime(const LogRecord& record) const;
  virtual const std::string& formatText() const { return format_; }
  virtual const std::optional<std::string>& datefmt() const { return datefmt_; }
  virtual std::string describe() const;

 protected:
  struct Segment {
    std::string literal;  // text, or the field name when isField
    bool isField = false;
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 's';
  };
  std::string render(const LogRecord& record) const;

 private:
  std::string format_;
  std::optional<std::string> datefmt_;
  std::vector<Segment> segments_;
  bool usesTime_ = false;
};

/// Fills "%(log_color)s" with the ANSI colour of the record's level name and
/// "%(reset)s" with the sequence that resets all attributes.
class ColoredFormatter : public Formatter {
 public:
  /// `logColors`: level name -> colour name ("bold_green"); empty means LOG_COLORS.
  ColoredFormatter(std::string_view format, std::optional<std::string> datefmt,
                   const std::map<std::string, std::string, std::less<>>& logColors = {});
  std::string format(LogRecord& record) const override;
  std::string describe() const override;

 private:
  std::map<std::string, std::string, std::less<>> sequences_;  // level name -> ANSI sequence
};

/// Wraps a formatter: fills the context string from the record's context and
/// masks every registered secret in the finished line.
class ContextSecretFormatter : public Formatter {
 public:
  /// Without a formatter, one that renders the message alone.
  explicit ContextSecretFormatter(std::shared_ptr<Formatter> orig = nullptr);

  std::string format(LogRecord& record) const override;
  std::string formatTime(const LogRecord& record) const override { return orig_->formatTime(record); }
  const std::string& formatText() const override { return orig_->formatText(); }
  const std::optional<std::string>& datefmt() const override { return orig_->datefmt(); }
  std::string describe() const override;

  void disable_filter() { secret_filter_enabled_ = false; }
  void enable_filter() { secret_filter_enabled_ = true; }
  bool secret_filter_enabled() const { return secret_filter_enabled_; }
  const std::shared_ptr<Formatter>& orig_formatter() const { return orig_; }

  /// Whether the context string shows the "logger" entry; shared by all wrappers ...
  static std::atomic<bool> logger_name_in_context_string;
  /// ... unless this wrapper overrides it for its own lines.
  std::optional<bool> logger_name_in_context_string_override;

 private:
  std::shared_ptr<Formatter> orig_;
  std::atomic<bool> secret_filter_enabled_{true};
};

}  // namespace vdc::logging
