#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "shell/gtk/plugin.h"

namespace corvane {

class DesktopApp;

// The shell's own commands by name, the grant that each must be given, and the resources the page
// holds by id. Main thread only.
class ShellRegistry {
 public:
  // A plugin's commands; a name taken already keeps its first command.
  void add_plugin(const ShellPlugin& plugin);
  void add(std::string name, ShellCommand command);

  // Runs a granted command with its arguments' JSON text; `settle` gets its answer or why not.
  void run(DesktopApp& app, std::string_view name, std::string_view args_json, ShellSettle settle);

  std::uint32_t add_resource(std::shared_ptr<ShellResource> resource);
  std::shared_ptr<ShellResource> resource(std::uint32_t rid) const;
  // False when no resource has this id.
  bool close_resource(std::uint32_t rid);

 private:
  std::map<std::string, ShellCommand, std::less<>> commands_;
  std::map<std::string, AsyncShellCommand, std::less<>> async_commands_;
  std::map<std::uint32_t, std::shared_ptr<ShellResource>> resources_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace corvane
