#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Standard error of ssh as one short line to show and store: lines trimmed, blank lines, host-key
// banner lines ("@@@...") and "Warning: Permanently added" lines dropped, ssh's own "ssh: " in
// front of a line dropped (whoever shows the text names ssh once), the rest joined with " | ",
// secrets redacted, then cut to 400 characters.
std::string clean_ssh_stderr(std::string_view text);

}  // namespace corvane
