// Handlers: where finished lines go. Each has a level, an optional name, a
// formatter and a lock. The configuration selects handlers by exact kind, so a
// rotating file handler is not a file handler there although it is built on one.
#pragma once

#include <atomic>
#include <cstdio>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/failures.h"
#include "common/logging/formatters.h"
#include "common/logging/record.h"
#include "common/logging/singleton.h"

namespace vdc::logging {

/// An operating-system failure named after its errno, e.g. "FileNotFoundError:
/// [Errno 2] No such file or directory: '/var/log/vesk/x.log'".
class SystemFailure : public OSFailure {
 public:
  SystemFailure(int error, const std::string& path);
  const char* kind() const noexcept override { return kind_; }
  int error() const noexcept { return error_; }

 private:
  int error_;
  const char* kind_;
};

class Handler {
 public:
  explicit Handler(int level = 0) : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  int level() const { return level_.load(std::memory_order_relaxed); }
  void setLevel(int level);
  const std::optional<std::string>& name() const { return name_; }
  void setName(std::optional<std::string> name) { name_ = std::move(name); }
  std::shared_ptr<Formatter> formatter() const;
  void setFormatter(std::shared_ptr<Formatter> formatter);

  /// Formats and writes the record under the handler's lock. A failure on the
  /// way is reported on standard error and the record is dropped.
  void handle(LogRecord& record);
  /// The record's text by the handler's formatter (the message alone without one).
  std::string format(LogRecord& record) const;
  /// "<Kind target (LEVEL)>".
  virtual std::string describe() const;

 protected:
  virtual void emit(LogRecord& record) = 0;
  virtual std::string kindName() const = 0;
  virtual std::string target() const { return ""; }

 private:
  void handleError(const LogRecord& record, const std::exception* failure) const;

  std::atomic<int> level_;
  std::optional<std::string> name_;
  mutable std::mutex formatterMutex_;
  std::shared_ptr<Formatter> formatter_;
  std::mutex lock_;
};

/// Writes each line and a line break to a stream, flushed at once.
class StreamHandler : public Handler {
 public:
  explicit StreamHandler(std::FILE* stream);
  explicit StreamHandler(std::ostream& stream);
  /// Whether the stream is a terminal (an std::ostream never is).
  bool isTerminal() const;

 protected:
  StreamHandler() = default;
  void emit(LogRecord& record) override;
  std::string kindName() const override { return "StreamHandler"; }
  std::string target() const override;
  void write(const std::string& line);

  std::FILE* file_ = nullptr;
  std::ostream* ostream_ = nullptr;
};

/// Appends each line to a file, opened (and created, mode 0640) for appending
/// when made. Refuses (OSFailure naming the path) anything but a regular file:
/// a symbolic link at the path, a pipe, a device.
class FileHandler : public StreamHandler {
 public:
  /// Raises a SystemFailure when the file cannot be opened.
  explicit FileHandler(std::string path);
  ~FileHandler() override;
  const std::string& path() const { return path_; }

 protected:
  std::string kindName() const override { return "FileHandler"; }
  std::string target() const override { return path_; }
  void reopen();
  void close();

  std::string path_;
};

/// A file handler that moves the file to path.1 (path.1 to path.2, ... up to
/// path.K) before a line would make it reach the size limit. A limit of 0
/// means no rotation; so does a count of 0, unless `emptyWithoutCopies` asks
/// to empty the file instead.
class RotatingFileHandler : public FileHandler {
 public:
  RotatingFileHandler(std::string path, long long maxBytes, long long backupCount, bool emptyWithoutCopies = false);
  long long maxBytes() const { return maxBytes_; }
  long long backupCount() const { return backupCount_; }

 protected:
  void emit(LogRecord& record) override;
  std::string kindName() const override { return "RotatingFileHandler"; }

 private:
  void doRollover();
  long long maxBytes_;
  long long backupCount_;
  bool emptyWithoutCopies_;
};

/// Writes nothing (libraries attach these to stay quiet).
class NullHandler : public Handler {
 protected:
  void emit(LogRecord&) override {}
  std::string kindName() const override { return "NullHandler"; }
};

/// A console that interprets markup such as "[bold][bright_green]...[/bright_green][/bold]".
class RichConsole {
 public:
  virtual ~RichConsole() = default;
  virtual void print(const std::string& markup) = 0;
};

/// Prints each line on a rich-text console with the level's colour as markup.
class RichConsoleHandler : public Handler {
 public:
  explicit RichConsoleHandler(RichConsole& console);
  /// Level name -> opening and closing markup, derived from LOG_COLORS.
  const std::map<std::string, std::pair<std::string, std::string>, std::less<>>& styles() const { return styles_; }
  RichConsole& console() const { return *console_; }

 protected:
  void emit(LogRecord& record) override;
  std::string kindName() const override { return "RichConsoleHandler"; }

 private:
  RichConsole* console_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> styles_;
};

/// Something that wants every finished line of the observable handler.
class LogObserver {
 public:
  virtual ~LogObserver() = default;
  virtual void messageChanged(class Handler& handler, const std::string& message) = 0;
};

/// Passes each line to the attached observers; one instance in the process.
class ObservableHandler : public Handler, public Singleton<ObservableHandler> {
 public:
  /// Adds the handler to the root logger when it is on no logger, then the observer.
  void attach_observer(LogObserver& observer);
  void attachObserver(LogObserver& observer) { attach_observer(observer); }
  /// Removes the observer; with none left the handler leaves every logger.
  void detach_observer(LogObserver& observer);
  void detachObserver(LogObserver& observer) { detach_observer(observer); }

 protected:
  void emit(LogRecord& record) override;
  std::string kindName() const override { return "ObservableHandler"; }

 private:
  friend class Singleton<ObservableHandler>;
  ObservableHandler() = default;
  std::mutex observersMutex_;
  std::vector<LogObserver*> observers_;
};

/// The library's observable handler.
std::shared_ptr<ObservableHandler> observable_handler();

/// The exact kinds the configuration tells apart.
enum class HandlerKind { Stream, File, RotatingFile, Null, RichConsole, Observable, Other };
/// The exact kind of a handler (Other for any class derived from one of the kinds).
HandlerKind kindOf(const Handler& handler);

}  // namespace vdc::logging
