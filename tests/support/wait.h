#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane::testing {

// How long a test waits for a state that should come at once. It only ends a test that would
// otherwise hang: a loaded machine may be slow, never this slow.
inline constexpr std::chrono::seconds kHangLimit{120};

// Polls `ready` until it holds or `limit` has passed; whether it held in the end.
bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit = kHangLimit);

// Whether a process is gone or only a zombie waiting for its parent.
bool process_ended(pid_t pid);

// A shell line that writes `text` to `file` in one step (written aside, then renamed), so that a
// reader never sees it half written.
std::string shell_write_marker(const std::string& text, const std::filesystem::path& file);

// The marker's content once it is there, waiting up to `limit`.
std::optional<std::string> wait_for_marker(const std::filesystem::path& file,
                                           std::chrono::milliseconds limit = kHangLimit);

// A remote command's tail that keeps the session busy, without output, until the server's side
// of it (the shell's parent) ends, and so leaves nothing behind once the connection is gone. Ten
// minutes are its own end, should it ever outlive its parent's check.
inline constexpr const char* kUntilSessionEnds =
    "i=0; while [ $i -lt 600 ] && kill -0 $PPID 2>/dev/null; do i=$((i+1)); sleep 1; done";

}  // namespace corvane::testing
