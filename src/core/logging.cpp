/*
 * Filters, formats and writes log lines to one file descriptor through a single process-wide
 * Logger. An event is handled under the logger's mutex from start to end: the filter is asked, a
 * record is built, the observers see it, and the line is written if the filter let it through.
 * Until a logger is installed nothing is written, though observers still get their events. Filters
 * are parsed from text into directives, and the most specific matching directive decides.
 */
#include "core/logging.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "util/utf8.h"

namespace corvane {

namespace {

// An empty return has two meanings: with `off` set the word was "off", with `off` clear it was no
// level at all, so a caller has to look at both. Only A-Z is lowered, which makes "WARN" equal to
// "warn" whatever the locale.
std::optional<LogLevel> parse_level_word(std::string_view word, bool& off) {
  std::string lower;
  for (const char c : word) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  off = false;
  if (lower == "trace") return LogLevel::trace;
  if (lower == "debug") return LogLevel::debug;
  if (lower == "info") return LogLevel::info;
  if (lower == "warn") return LogLevel::warn;
  if (lower == "error") return LogLevel::error;
  if (lower == "off") off = true;
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// An empty target fails, so a directive such as `=info` makes the whole filter invalid.
bool is_module_path(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
           c == '-' || c == '.';
  });
}

bool target_matches(std::string_view directive_target, std::string_view target) {
  if (target == directive_target) return true;
  // The "::" has to follow the prefix directly, with at least one character after it:
  // `corvane_lib` matches `corvane_lib::error` but not `corvane_library`.
  return target.size() > directive_target.size() + 2 && target.starts_with(directive_target) &&
         target.substr(directive_target.size(), 2) == "::";
}

// Each text is five characters wide, so the targets start in the same column.
std::string_view level_text(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "TRACE";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::info: return " INFO";
    case LogLevel::warn: return " WARN";
    case LogLevel::error: return "ERROR";
  }
  return "ERROR";
}

std::string_view level_color(LogLevel level) {
  switch (level) {
    case LogLevel::trace: return "\x1b[35m";
    case LogLevel::debug: return "\x1b[34m";
    case LogLevel::info: return "\x1b[32m";
    case LogLevel::warn: return "\x1b[33m";
    case LogLevel::error: return "\x1b[31m";
  }
  return "";
}

// The mutex guards all the other members. Observer ids only grow and the map is ordered by id, so
// observers are called in the order they were registered.
struct Logger {
  std::mutex mutex;
  bool installed = false;
  LogFilter filter = LogFilter::default_filter();
  bool color = false;
  int fd = STDOUT_FILENO;
  std::map<std::uint64_t, std::function<void(const LogRecord&)>> observers;
  std::uint64_t next_observer_id = 1;
};

// Built on first use, so it is ready even for a log call made while other static objects are being
// set up; the language makes that first construction thread-safe.
Logger& logger() {
  static Logger instance;
  return instance;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take only part of the bytes: if 60 of 100 go out, the loop comes round again for
    // the other 40. An interrupted call wrote nothing and is repeated.
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a closed or broken log target never stops the program
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

LogField LogField::display(std::string_view name, std::string_view text) {
  return {std::string(name), to_valid_utf8(text)};
}

LogField LogField::debug(std::string_view name, std::string_view text) {
  std::string quoted = "\"";
  const std::string valid = to_valid_utf8(text);
  for (const char c : valid) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      case '\0': quoted += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          char escaped[12];
          std::snprintf(escaped, sizeof escaped, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
          quoted += escaped;
        } else {
          quoted.push_back(c);
        }
    }
  }
  quoted.push_back('"');
  return {std::string(name), std::move(quoted)};
}

LogField LogField::number(std::string_view name, std::int64_t value) {
  return {std::string(name), std::to_string(value)};
}

LogField LogField::flag(std::string_view name, bool value) { return {std::string(name), value ? "true" : "false"}; }

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  LogFilter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    // With no comma left, `comma` is npos and substr takes the rest of the text. Blank directives
    // are skipped, so a trailing or doubled comma does no harm.
    const std::string_view directive = trim_ascii(text.substr(0, comma));
    if (!directive.empty()) {
      const std::size_t equals = directive.find('=');
      bool off = false;
      if (equals == std::string_view::npos) {
        const auto level = parse_level_word(directive, off);
        if (!level && !off) return std::nullopt;
        // A bare level is kept under an empty target. The text `corvane_lib=info,warn` thus gives
        // two directives: corvane_lib at info, and the empty target at warn.
        filter.directives_.push_back({"", level});
      } else {
        const std::string_view target = trim_ascii(directive.substr(0, equals));
        const auto level = parse_level_word(trim_ascii(directive.substr(equals + 1)), off);
        if (!is_module_path(target) || (!level && !off)) return std::nullopt;
        filter.directives_.push_back({std::string(target), level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

// Dereferenced without a check, so kDefault has to remain a text that parse accepts.
LogFilter LogFilter::default_filter() { return *parse(kDefault); }

LogFilter LogFilter::from_environment() {
  const char* value = std::getenv("CVN_LOG");
  if (!value) return default_filter();
  return parse(value).value_or(default_filter());
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
  const Directive* best = nullptr;
  const Directive* bare = nullptr;
  for (const auto& directive : directives_) {
    if (directive.target.empty()) {
      bare = &directive;
    } else if (target_matches(directive.target, target) && (!best || directive.target.size() >= best->target.size())) {
      // The longest matching target wins, and `>=` lets the later of two equally long ones replace
      // the earlier. Bare levels work the same way: the last one counts.
      best = &directive;
    }
  }
  // A matching target beats the bare level even when it is stricter or off. Under the default
  // filter an info event on corvane_lib::error passes by its own directive, while one on an
  // unrelated target meets the bare warn and is dropped.
  const Directive* chosen = best ? best : bare;
  if (!chosen || !chosen->level) return false;
  return level >= *chosen->level;
}

std::string format_log_line(const LogRecord& record, bool color) {
  std::string line = format_rfc3339_utc_micros(record.time);
  line.push_back(' ');
  if (color) line += level_color(record.level);
  line += level_text(record.level);
  if (color) line += "\x1b[0m";
  line.push_back(' ');
  line += record.target;
  line += ": ";
  line += to_valid_utf8(record.message);
  for (const auto& field : record.fields) {
    line.push_back(' ');
    line += field.name;
    line.push_back('=');
    line += field.value;
  }
  line.push_back('\n');
  return line;
}

bool log_colors_from_environment() {
  const char* value = std::getenv("NO_COLOR");
  return !(value && *value && is_valid_utf8(value));
}

void install_logger(LogFilter filter, bool color, int fd) {
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  if (state.installed) return;
  state.installed = true;
  state.filter = std::move(filter);
  state.color = color;
  state.fd = fd;
}

void install_logger_from_environment(int fd) {
  install_logger(LogFilter::from_environment(), log_colors_from_environment(), fd);
}

bool log_enabled(LogLevel level, std::string_view target) {
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  // One observer is enough to enable every level and target, even with no logger installed,
  // because observers also get what the filter drops.
  return (state.installed && state.filter.enabled(level, target)) || !state.observers.empty();
}

void log_event(LogLevel level, std::string_view target, std::string_view message,
               std::initializer_list<LogField> fields) {
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  const bool to_output = state.installed && state.filter.enabled(level, target);
  if (!to_output && state.observers.empty()) return;
  LogRecord record{utc_now(), level, std::string(target), std::string(message), fields};
  // Observers run with the mutex held, and it is not recursive: an observer must not log, nor
  // create or destroy a ScopedLogObserver, on this thread.
  for (const auto& [id, observer] : state.observers) observer(record);
  // Written under the same lock, so lines from several threads do not mix within this process.
  if (to_output) write_all(state.fd, format_log_line(record, state.color));
}

ScopedLogObserver::ScopedLogObserver(std::function<void(const LogRecord&)> observer) {
  Logger& state = logger();
  std::lock_guard lock(state.mutex);
  id_ = state.next_observer_id++;
  state.observers.emplace(id_, std::move(observer));
}

ScopedLogObserver::~ScopedLogObserver() {
  Logger& state = logger();
  // Waits for an event in progress, so once the destructor is done the observer is no longer
  // running and what it refers to may go away.
  std::lock_guard lock(state.mutex);
  state.observers.erase(id_);
}

}  // namespace corvane
