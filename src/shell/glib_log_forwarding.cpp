/*
 * Installs a GLib log writer that turns each structured record into one log_event call, with the
 * level taken from the flags and the target and text from the record's fields.
 */
#include "shell/glib_log_forwarding.h"

#include <glib.h>

#include <mutex>
#include <string_view>

#include "core/logging.h"

namespace corvane {

namespace {

LogLevel level_of(GLogLevelFlags flags) {
  // Tested from the most severe down, with masks, because flags can carry other bits beside the
  // level.
  if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::error;
  if (flags & G_LOG_LEVEL_WARNING) return LogLevel::warn;
  if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::info;
  return LogLevel::debug;
}

std::string_view field_text(const GLogField& field) {
  if (!field.value) return {};
  const auto* text = static_cast<const char*>(field.value);
  // A negative length marks a zero-terminated string; otherwise the value may lack the terminator
  // and exactly length bytes count.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_record(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    if (key == "GLIB_DOMAIN")
      domain = field_text(fields[i]);
    else if (key == "MESSAGE")
      message = field_text(fields[i]);
  }
  log_event(level_of(flags), domain.empty() ? "glib" : domain, message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_glib_logs() {
  // GLib accepts a writer only once per process, so repeated calls must not reach it.
  static std::once_flag installed;
  std::call_once(installed, [] { g_log_set_writer_func(write_record, nullptr, nullptr); });
}

}  // namespace corvane
