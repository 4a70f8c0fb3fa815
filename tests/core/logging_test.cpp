/*
 * Checks the two halves of logging: which records a filter text lets through, and how a record
 * that passes is laid out as one line. LogFilter is built from text or from CVN_LOG and then asked
 * about a level and a target, while format_log_line turns a LogRecord into text with or without
 * colour codes. The environment cases change variables of the whole process, so they unset them at
 * the end to keep later tests independent.
 */
#include "core/logging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace corvane {
namespace {

// One question put to a filter: would a record of this level and target pass?
struct FilterCase {
  std::string filter;
  LogLevel level;
  std::string target;
  bool enabled;
};

TEST(LogFilter, DirectivesMatchModulePaths) {
  // A directive with a target covers that module and the paths below it after "::", and a bare
  // level applies to the rest. So "corvane_library" is not under corvane_lib, falls to the bare
  // warn and has its info record refused. Where two directives match, the more specific one
  // decides: corvane_lib::events gets trace although corvane_lib is at error. Level words ignore
  // case, spaces around the parts are dropped, and an empty filter refuses even errors.
  const std::vector<FilterCase> cases = {
      {"corvane_lib=info,warn", LogLevel::info, "corvane_lib", true},
      {"corvane_lib=info,warn", LogLevel::info, "corvane_lib::health::scheduler", true},
      {"corvane_lib=info,warn", LogLevel::debug, "corvane_lib::security::navigation", false},
      {"corvane_lib=info,warn", LogLevel::info, "webkit", false},
      {"corvane_lib=info,warn", LogLevel::warn, "webkit", true},
      {"corvane_lib=info,warn", LogLevel::info, "corvane_library", false},
      {"DEBUG", LogLevel::debug, "corvane_lib::security::navigation", true},
      {"DEBUG", LogLevel::trace, "corvane_lib", false},
      {"corvane_lib=error,corvane_lib::events=trace", LogLevel::trace, "corvane_lib::events", true},
      {"corvane_lib=error,corvane_lib::events=trace", LogLevel::warn, "corvane_lib::error", false},
      {"corvane_lib=off", LogLevel::error, "corvane_lib", false},
      {"", LogLevel::error, "corvane_lib", false},
      {" corvane_lib = Warn ", LogLevel::warn, "corvane_lib::x", true},
  };
  for (const auto& c : cases) {
    const auto filter = LogFilter::parse(c.filter);
    // Parsing gives an optional-like result, so this must hold before the filter is dereferenced
    // below.
    ASSERT_TRUE(filter) << c.filter;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.filter << " / " << c.target;
  }
}

TEST(LogFilter, InvalidDirectiveRefusesTheWholeFilter) {
  // The second entry starts with a valid directive, yet the unknown word after the comma rejects
  // the text as a whole instead of leaving half a filter in force.
  const std::vector<std::string> invalid = {"corvane_lib=loud",    "corvane_lib=info,verbose", "=info", "a=b=c",
                                            "corvane_lib[x]=info", "corvane_lib=\xFF"};
  for (const auto& text : invalid) {
    EXPECT_FALSE(LogFilter::parse(text)) << text;
  }
}

TEST(LogFilter, EnvironmentFallsBackToDefaultSilently) {
  ::setenv("CVN_LOG", "corvane_lib=bogus", 1);
  // The bad value produces the default filter: info passes under corvane_lib, while the same level
  // from another target does not.
  const LogFilter fallback = LogFilter::from_environment();
  EXPECT_TRUE(fallback.enabled(LogLevel::info, "corvane_lib::x"));
  EXPECT_FALSE(fallback.enabled(LogLevel::info, "other"));
  ::setenv("CVN_LOG", "", 1);
  // Set but empty is not the same as unset. The empty text is a valid filter that refuses even
  // errors, while the unset variable below brings back the default, which passes warnings from any
  // target tried here.
  EXPECT_FALSE(LogFilter::from_environment().enabled(LogLevel::error, "corvane_lib"));
  ::unsetenv("CVN_LOG");
  EXPECT_TRUE(LogFilter::from_environment().enabled(LogLevel::warn, "anything"));
}

TEST(LogLine, LayoutAndColours) {
  using namespace std::chrono;
  // The extra 123 nanoseconds are there to show that the fraction is cut to six digits: .250000123
  // prints as .250000.
  const UtcTime time = sys_days{year{2024} / 5 / 1} + hours{9} + minutes{30} + nanoseconds{250'000'123};
  // The two field kinds print differently: a flag is bare, as in demo=false, while a debug value
  // is put in quotes with its inner quotes escaped.
  const LogRecord record{time,
                         LogLevel::info,
                         "corvane_lib",
                         "Corvane started",
                         {LogField::flag("demo", false), LogField::debug("data_dir", "/home/a \"b\"")}};
  EXPECT_EQ(
      format_log_line(record, false),
      "2024-05-01T09:30:00.250000Z  INFO corvane_lib: Corvane started demo=false data_dir=\"/home/a \\\"b\\\"\"\n");
  // The colour codes wrap the level after it has been padded to five characters, so the leading
  // space of " INFO" sits inside the coloured part.
  EXPECT_EQ(format_log_line(record, true),
            "2024-05-01T09:30:00.250000Z \x1b[32m INFO\x1b[0m corvane_lib: Corvane started demo=false "
            "data_dir=\"/home/a \\\"b\\\"\"\n");
  const LogRecord warn{time,
                       LogLevel::warn,
                       "corvane_lib",
                       "marked interrupted runs from previous session",
                       {LogField::number("health_runs", 2), LogField::number("sync_runs", 0)}};
  EXPECT_EQ(format_log_line(warn, false),
            "2024-05-01T09:30:00.250000Z  WARN corvane_lib: marked interrupted runs from previous session "
            "health_runs=2 sync_runs=0\n");
  for (const auto& [level, text, color] :
       std::vector<std::tuple<LogLevel, std::string, std::string>>{{LogLevel::trace, "TRACE", "35"},
                                                                   {LogLevel::debug, "DEBUG", "34"},
                                                                   {LogLevel::warn, " WARN", "33"},
                                                                   {LogLevel::error, "ERROR", "31"}}) {
    // With no fields the line ends straight after the message, without a trailing space.
    const LogRecord r{time, level, "t", "m", {}};
    EXPECT_EQ(format_log_line(r, false), "2024-05-01T09:30:00.250000Z " + text + " t: m\n");
    EXPECT_EQ(format_log_line(r, true), "2024-05-01T09:30:00.250000Z \x1b[" + color + "m" + text + "\x1b[0m t: m\n");
  }
}

TEST(LogLine, NoColorOnlyWhenNonEmpty) {
  ::unsetenv("NO_COLOR");
  EXPECT_TRUE(log_colors_from_environment());
  ::setenv("NO_COLOR", "", 1);
  EXPECT_TRUE(log_colors_from_environment());
  ::setenv("NO_COLOR", "1", 1);
  // A non-empty value turns colours off, whereas the empty value above counts as not set.
  EXPECT_FALSE(log_colors_from_environment());
  ::setenv("NO_COLOR", "\xFF", 1);
  // The byte 0xFF cannot occur in UTF-8, and a value that is not valid text is treated as if the
  // variable were absent.
  EXPECT_TRUE(log_colors_from_environment());
  ::unsetenv("NO_COLOR");
}

}  // namespace
}  // namespace corvane
