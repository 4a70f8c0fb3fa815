#pragma once

#include <string_view>
#include <utility>

#include "core/error.h"
#include "records/settings.h"
#include "records/ssh_settings.h"

namespace corvane {

struct AppState;

// A server's stored SSH settings with the user settings, read in one database step. No settings
// (or no such server): kind validation, "SSH is not configured for this server yet."
Result<std::pair<SshConfig, AppSettings>> load_ssh_target_for_server(const AppState& state,
                                                                     std::string_view server_id);

}  // namespace corvane
