// shell/: what the front doors share without GTK; gtk/ holds the desktop program. Start here.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/embedded_assets.h"

namespace corvane {

struct ProductInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string start_url;  // the embedded index page under the application scheme
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool resizable = true;
  bool decorations = true;
};

// Where the update facility looks for new releases and the key every package must be signed with.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of the minisign public key file
};

// The shell configuration built into the program; built once before the shell exists.
struct AppContext {
  ProductInfo product;
  WindowConfig main_window;
  // Sent with every file the shell serves.
  std::string content_security_policy;
  // The shell's own commands that the page may call; every other one is refused.
  std::vector<std::string> granted_shell_commands;
  EmbeddedAssetTable assets;
  UpdaterConfig updater;
};

// Fails when the embedded interface has no index page.
std::expected<AppContext, std::string> build_app_context(EmbeddedAssetTable assets);

}  // namespace corvane
