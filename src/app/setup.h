// app/: the composition root: set-up, AppState, AppHandle, exit events; start here.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app_handle.h"
#include "dizoz/client.h"
#include "ssh/terminal_launcher.h"

namespace corvane {

// CVN_DEMO set to exactly "true" or "1".
bool demo_mode_from_environment();

// ${XDG_DATA_HOME:-$HOME/.local/share}/com.brenlow.corvane, each taken only when absolute, else the
// home directory of the user's password entry; an error text when none is known.
std::expected<std::filesystem::path, std::string> app_data_directory();

// What a front door may choose at set-up; the desktop program takes the defaults.
struct SetupOptions {
  // A Dizoz client of its own (a local test server) in place of the program's.
  std::optional<DizozClientOptions> dizoz_client;
  // How long a terminal's session script stays; a test waits for its removal.
  std::chrono::milliseconds session_script_lifetime{kSessionScriptLifetime};
};

// Builds and registers the one AppState. Runs once, on the front door's main thread, after its
// window (if any) exists. An error text ends the program.
std::expected<void, std::string> setup_app(const std::shared_ptr<AppHandle>& app);
std::expected<void, std::string> setup_app_with(const std::shared_ptr<AppHandle>& app, const SetupOptions& options);

}  // namespace corvane
