#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "app/app_handle.h"
#include "commands/command_args.h"
#include "commands/sync_commands.h"

namespace corvane {

using CommandBody = CommandReply (*)(const CommandArgs& args);

template <typename Body>
struct CommandEntry {
  std::string_view name;
  Body body;
  CommandLane lane;
};

// The entry of exactly this name, whatever its length; null when none has it. Comparing views
// compares their lengths first, so a name of a length no command has costs one compare per entry.
template <typename Body, std::size_t N>
constexpr const CommandEntry<Body>* find_command_entry(const std::array<CommandEntry<Body>, N>& table,
                                                       std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

// The body of a command by its exact name; null for a name that is not a command or is a sync.
CommandBody find_command(std::string_view name);
// The body of a sync command (sync_account, sync_all_accounts); null for any other name.
SyncCommandBody find_sync_command(std::string_view name);
// The lane a command waits in for its thread; none for a name that is not a command.
std::optional<CommandLane> find_command_lane(std::string_view name);

}  // namespace corvane
