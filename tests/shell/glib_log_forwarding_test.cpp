/*
 * Sends records through both GLib logging interfaces, the classic and the structured one, and
 * checks that they arrive in order in the application's logger with level, domain and formatted
 * text mapped.
 */
#include "shell/glib_log_forwarding.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvane {
namespace {

TEST(GlibLogForwarding, RecordsReachTheLoggerWithTheirDomainAsTarget) {
  forward_glib_logs();
  forward_glib_logs();  // a second call changes nothing
  testing::LogCapture capture;

  g_log("Gtk", G_LOG_LEVEL_WARNING, "widget %s has no parent", "x");
  g_log("WebKit", G_LOG_LEVEL_CRITICAL, "assertion failed");
  g_log("GLib-GIO", G_LOG_LEVEL_MESSAGE, "note");
  g_log_structured("Corvane-Test", G_LOG_LEVEL_DEBUG, "MESSAGE", "structured %d", 7);
  g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");

  const auto records = capture.records();
  // Five calls give five records. If the repeated setup had hooked in twice, this count would
  // catch the duplicates; it also keeps the indexing below in range.
  ASSERT_EQ(records.size(), 5u);
  // GLib's critical becomes an error and its message level becomes info; a record without a domain
  // gets the target "glib".
  const std::vector<std::tuple<LogLevel, std::string, std::string>> expected = {
      {LogLevel::warn, "Gtk", "widget x has no parent"},
      {LogLevel::error, "WebKit", "assertion failed"},
      {LogLevel::info, "GLib-GIO", "note"},
      {LogLevel::debug, "Corvane-Test", "structured 7"},
      {LogLevel::info, "glib", "no domain"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(records[i].level, std::get<0>(expected[i])) << i;
    EXPECT_EQ(records[i].target, std::get<1>(expected[i])) << i;
    EXPECT_EQ(records[i].message, std::get<2>(expected[i])) << i;
  }
}

}  // namespace
}  // namespace corvane
