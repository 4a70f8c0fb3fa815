/*
 * Polls for what other processes bring about: their end, or a marker file that is complete as soon
 * as it exists.
 */
#include "support/wait.h"

#include <system_error>
#include <thread>

#include "support/temp_dir.h"

namespace corvane::testing {

bool eventually(const std::function<bool()>& ready, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool process_ended(pid_t pid) {
  // Reaped between the open and the read, the read fails (ESRCH): read_file then gives "".
  const std::string content = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (content.empty()) return true;
  // The name may itself hold ")" or spaces, so the last ")" ends it: in "7 (a) b) Z 1" the state,
  // Z, is two characters after it.
  const auto after_name = content.rfind(')');
  return after_name != std::string::npos && content.substr(after_name + 2, 1) == "Z";
}

std::string shell_write_marker(const std::string& text, const std::filesystem::path& file) {
  const std::string aside = "'" + file.string() + ".part'";
  // Double quotes let the shell expand `text`, so "$!" writes a pid; `&&` leaves no marker when
  // the write fails.
  return "echo \"" + text + "\" >" + aside + " && mv " + aside + " '" + file.string() + "'";
}

std::optional<std::string> wait_for_marker(const std::filesystem::path& file, std::chrono::milliseconds limit) {
  std::error_code error;
  // An error from exists counts as not there yet, so polling goes on.
  if (!eventually([&] { return std::filesystem::exists(file, error); }, limit)) return std::nullopt;
  return read_file(file);
}

}  // namespace corvane::testing
