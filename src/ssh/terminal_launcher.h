#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "ssh/effective_ssh_config.h"
#include "ssh/ssh_target.h"
#include "ssh/terminal_apps.h"
#include "util/owned_threads.h"

namespace corvane {

inline constexpr std::chrono::seconds kSessionScriptLifetime{60};

// The interactive ssh arguments: the user's known-hosts files and the program's own (so trusted
// keys hold in the session too), the target's options for a host, "--" and the destination.
std::vector<std::string> terminal_ssh_args(const SshTarget& target, const EffectiveSshConfig& effective,
                                           const std::filesystem::path& app_known_hosts);

// The server name as the script's comment shows it: no control characters, at most 80 characters.
std::string session_display_name(std::string_view name);

// "#!/bin/sh", a comment naming the server, "clear", and exec of the quoted ssh command line.
std::string session_script_text(std::string_view server_name, const std::string& ssh_path,
                                const std::vector<std::string>& ssh_args);

// Writes a new "ssh-<uuid>.command" at mode 0700 into `data_dir`/sessions (a private folder,
// made when missing, refused unless it is ours); the file is always new, never a link.
Result<std::filesystem::path> write_session_script(const std::filesystem::path& data_dir, std::string_view text);

// Deletes the file once `delay` has passed, on a thread of `owner`'s; a failed delete is ignored.
// The owner's stop ends the wait and leaves the file.
void remove_session_script_later(OwnedThreads& owner, std::filesystem::path script,
                                 std::chrono::milliseconds delay = kSessionScriptLifetime);

// At start: removes the session scripts an earlier run left in `data_dir`/sessions, which its
// removal threads did not live to delete; one younger than `lifetime` goes once it has lived that
// long, as its terminal may not have read it yet.
void remove_leftover_session_scripts(OwnedThreads& owner, const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds lifetime = kSessionScriptLifetime);

// The terminal's arguments after its program: a script for OpenScript applications, else the
// ssh program and its arguments in the application's form.
std::vector<std::string> terminal_launch_args(const InstalledTerminal& terminal, const std::string& ssh_path,
                                              const std::vector<std::string>& ssh_args,
                                              const std::optional<std::filesystem::path>& script);

// Starts the terminal detached (no shell, a session of its own, /dev/null in and out, nothing
// inherited) and gives it a second: still running or exited 0 counts as opened; a thread of
// `owner`'s reaps it afterwards, and the owner's stop lets it go, so it may outlive this process.
Result<void> launch_terminal(OwnedThreads& owner, const InstalledTerminal& terminal,
                             const std::vector<std::string>& args);

}  // namespace corvane
