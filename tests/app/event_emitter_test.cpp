/*
 * Checks what AppEventEmitter makes of the shell's answer: a recording shell either keeps each
 * event or refuses it, and a log capture shows which refusals leave a record.
 */
#include "app/event_emitter.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"

namespace corvane {
namespace {

class RecordingShell : public Shell {
 public:
  // Switched on midway through the test: from then on an emit is refused and nothing is recorded.
  bool fail = false;
  std::vector<std::pair<std::string, std::string>> events;
  std::expected<void, std::string> emit_event(std::string_view name, std::string payload) override {
    if (fail) return std::unexpected(std::string("window is gone"));
    events.emplace_back(name, payload);
    return {};
  }
  std::expected<void, std::string> open_link(std::string_view) override { return {}; }
};

TEST(AppEventEmitter, DeliversAndOnlyProgressFailuresAreLogged) {
  auto shell = std::make_shared<RecordingShell>();
  AppEventEmitter emitter(shell);
  emitter.emit_data_changed("health");
  ASSERT_EQ(shell->events.size(), 1u);
  // The payload is JSON text, so the string arrives with its quotes.
  EXPECT_EQ(shell->events[0], (std::pair<std::string, std::string>{"data-changed", "\"health\""}));

  // The capture starts before the shell refuses anything, so the empty check below covers both
  // dropped events.
  testing::LogCapture capture;
  shell->fail = true;
  emitter.emit_data_changed("servers");
  emitter.emit_live_event({LiveEvent::Status{"s", "ended", std::nullopt, std::nullopt}});
  EXPECT_TRUE(capture.records().empty());
  emitter.emit_run_progress(HealthRunProgress{});
  const auto warned = capture.find("corvane_lib::events", "failed to emit progress event");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, LogLevel::warn);
  EXPECT_EQ(warned[0].fields.at(0).value, "window is gone");
}

}  // namespace
}  // namespace corvane
