#pragma once

#include <string_view>

#include "ssh/command_runner.h"

namespace corvane {

// The public half of the one host key every demo server shows.
inline constexpr std::string_view kDemoHostKey = "AAAAC3NzaC1lZDI1NTE5AAAAIBhNGJKGqgMu/G7yabnBsdoEfr1r07k0aO/GfGpr/Tyl";

// A run that exited 0 with `text` on standard output, 40 ms after its start.
CommandOutput demo_command_success(std::string_view text);
// A run that exited 255 with `text` on standard error, after 30 ms.
CommandOutput demo_command_failure(std::string_view text);

// What the OpenSSH tools would answer for the demo fleet: known-hosts lookups miss, scans show the
// demo key, `ssh -G` resolves the demo aliases, one server times out, one alias is refused, and
// collector runs report the fixture scenario of the host. Looks only at the program and its
// arguments; pure and safe to call from any thread.
CommandOutput respond_to_demo_command(const CommandSpec& spec);

}  // namespace corvane
