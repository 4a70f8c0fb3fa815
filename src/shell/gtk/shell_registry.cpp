/*
 * Keeps the shell's commands and the page's resources, and runs a command by name. A call passes
 * the grant, then the lookup, then the argument check; the first that fails settles the call with
 * its reason. Immediate commands are settled here, while later ones take `settle` with them.
 */
#include "shell/gtk/shell_registry.h"

#include <algorithm>
#include <string>

#include "shell/gtk/bridge.h"
#include "shell/gtk/desktop_app.h"
#include "util/json_reader.h"

namespace corvane {

void ShellRegistry::add_plugin(const ShellPlugin& plugin) {
  for (const auto& [name, command] : plugin.commands) commands_.emplace(name, command);
  for (const auto& [name, command] : plugin.async_commands) async_commands_.emplace(name, command);
}

void ShellRegistry::add(std::string name, ShellCommand command) {
  commands_.emplace(std::move(name), std::move(command));
}

void ShellRegistry::run(DesktopApp& app, std::string_view name, std::string_view args_json, ShellSettle settle) {
  const std::string full_name = std::string(kShellCommandPrefix) + std::string(name);
  const auto& granted = app.context().granted_shell_commands;
  // Grants hold the bare name, without the prefix. Checking them first gives an ungranted name the
  // same answer whether or not it exists.
  if (std::ranges::find(granted, name) == granted.end()) {
    settle(std::unexpected("Shell command " + full_name + " is not allowed."));
    return;
  }
  const auto command = commands_.find(name);
  const auto later = async_commands_.find(name);
  if (command == commands_.end() && later == async_commands_.end()) {
    settle(std::unexpected("Shell command " + full_name + " not found."));
    return;
  }
  const auto args = parse_json_strict(args_json);
  if (!args || !args->is_object()) {
    settle(std::unexpected("Shell command " + full_name + " takes an object of arguments."));
    return;
  }
  // A name in both maps runs its immediate command.
  if (command != commands_.end()) {
    settle(command->second(app, *args));
  } else {
    // `args` dies when this method returns, so a command must copy what its later work needs.
    later->second(app, *args, std::move(settle));
  }
}

std::uint32_t ShellRegistry::add_resource(std::shared_ptr<ShellResource> resource) {
  // Ids count up from 1, and closing a resource does not free its id for the next one.
  const std::uint32_t rid = next_rid_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

// The caller shares ownership, so closing the id does not destroy a resource still in use.
std::shared_ptr<ShellResource> ShellRegistry::resource(std::uint32_t rid) const {
  const auto found = resources_.find(rid);
  return found == resources_.end() ? nullptr : found->second;
}

bool ShellRegistry::close_resource(std::uint32_t rid) { return resources_.erase(rid) != 0; }

}  // namespace corvane
