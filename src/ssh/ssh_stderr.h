#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Standard error of ssh as one short line to show and store: lines trimmed, blank lines, host-key
// banner lines ("@@@...") and "Warning: Permanently added" lines dropped, ssh's own "ssh: " in
// front of a line dropped (whoever shows the text names ssh once), the rest joined with " | ",
// secrets redacted, then cut to 400 characters.
std::string clean_ssh_stderr(std::string_view text);

// What ssh run with LogLevel=VERBOSE said about its session, apart from the rest of its standard
// error: whether it logged in, and every other line as it came.
struct SshSessionLog {
  bool authenticated = false;
  std::string rest;
};

// Takes out the lines "Authenticated to ...", "Transferred: ...", "Bytes per second: ..." and
// "Killed by signal ...", which only that log level prints.
SshSessionLog split_ssh_session_log(std::string_view text);

}  // namespace corvane
