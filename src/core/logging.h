#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace corvane {

// Least to most severe.
enum class LogLevel { trace, debug, info, warn, error };

struct LogField {
  std::string name;
  std::string value;  // as written after "name="

  // Written as it stands (error texts, counts).
  static LogField display(std::string_view name, std::string_view text);
  // Written in double quotes with escapes (paths).
  static LogField debug(std::string_view name, std::string_view text);
  static LogField number(std::string_view name, std::int64_t value);
  static LogField flag(std::string_view name, bool value);
};

// Comma-separated directives: a bare level for every target, or target=level where the target
// matches itself and every module path below it.
class LogFilter {
 public:
  static constexpr std::string_view kDefault = "corvane_lib=info,warn";

  // None when any directive is invalid; an empty text is a valid filter that enables nothing.
  static std::optional<LogFilter> parse(std::string_view text);
  static LogFilter default_filter();
  // The filter from CVN_LOG, or the default when it is unset, not UTF-8 or invalid.
  static LogFilter from_environment();

  bool enabled(LogLevel level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;             // empty for a bare level
    std::optional<LogLevel> level;  // none means "off"
  };
  std::vector<Directive> directives_;
};

struct LogRecord {
  UtcTime time;
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<LogField> fields;
};

std::string format_log_line(const LogRecord& record, bool color);

// Colours unless NO_COLOR is set to a non-empty UTF-8 value.
bool log_colors_from_environment();

// Installs the process-wide logger writing to `fd`; a second installation is dropped silently.
void install_logger(LogFilter filter, bool color, int fd);
// CVN_LOG and NO_COLOR decide the filter and the colours.
void install_logger_from_environment(int fd);

bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields = {});

// Sees every event, whatever the filter, while it lives. For tests and diagnostics.
class ScopedLogObserver {
 public:
  explicit ScopedLogObserver(std::function<void(const LogRecord&)> observer);
  ~ScopedLogObserver();
  ScopedLogObserver(const ScopedLogObserver&) = delete;
  ScopedLogObserver& operator=(const ScopedLogObserver&) = delete;

 private:
  std::uint64_t id_;
};

}  // namespace corvane
