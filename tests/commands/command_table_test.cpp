/*
 * Checks how a command is found by name, first in a small table built here and then in the
 * program's own tables. A lookup gives a pointer to the entry, or null when no name matches
 * exactly. Ordinary and sync commands are found through separate functions that do not see each
 * other's names, while the lane lookup answers for both kinds.
 */
#include "commands/command_table.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(CommandTable, FindsANameOfAnyLengthAndNothingElse) {
  // Forty characters, far longer than the other names. The string must outlive the cases, which
  // hold views into it.
  const std::string long_name(40, 'x');
  const std::array<CommandEntry<int>, 4> table = {{
      {"a", 1, CommandLane::local},
      {"ls", 2, CommandLane::control},
      {"get_settings", 3, CommandLane::local},
      {long_name, 4, CommandLane::ssh},
  }};
  struct Case {
    std::string_view name;
    int body;  // 0: not found
  };
  // The near misses differ from a real name by one thing each: a character fewer or more, letter
  // case, an embedded zero byte counted in the length, or the last letter.
  const Case cases[] = {
      {"a", 1},
      {"ls", 2},
      {"get_settings", 3},
      {long_name, 4},
      {"", 0},
      {"l", 0},
      {"lss", 0},
      {"LS", 0},
      {std::string_view("ls\0", 3), 0},
      {"get_setting", 0},
      {"get_settingz", 0},
      {std::string_view(long_name).substr(1), 0},
  };
  for (const Case& c : cases) {
    const CommandEntry<int>* entry = find_command_entry(table, c.name);
    if (c.body == 0) {
      EXPECT_EQ(entry, nullptr) << "'" << c.name << "'";
    } else {
      ASSERT_NE(entry, nullptr) << "'" << c.name << "'";
      EXPECT_EQ(entry->body, c.body) << c.name;
      EXPECT_EQ(entry->name, c.name);
    }
  }
}

TEST(CommandTable, SyncsHaveTheirOwnTableAndEveryCommandALane) {
  EXPECT_NE(find_command("get_settings"), nullptr);
  EXPECT_EQ(find_command_lane("get_settings"), CommandLane::local);
  EXPECT_EQ(find_command_lane("cancel_health_run"), CommandLane::control);

  EXPECT_EQ(find_command("sync_account"), nullptr);
  EXPECT_NE(find_sync_command("sync_account"), nullptr);
  EXPECT_EQ(find_command_lane("sync_account"), CommandLane::dizoz);
  EXPECT_EQ(find_sync_command("get_settings"), nullptr);

  // An unknown name gives null or no lane from all three lookups, including the empty name and one
  // of 200 characters.
  for (const std::string& unknown : {std::string(), std::string("ping"), std::string(200, 'a')}) {
    EXPECT_EQ(find_command(unknown), nullptr) << unknown;
    EXPECT_EQ(find_sync_command(unknown), nullptr) << unknown;
    EXPECT_EQ(find_command_lane(unknown), std::nullopt) << unknown;
  }
}

}  // namespace
}  // namespace corvane
