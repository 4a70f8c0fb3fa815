/*
 * Looks for terminal programs by probing a fixed list of folders, without consulting PATH, and
 * reports for each catalogue entry as JSON whether a program of it was found.
 */
#include "ssh/terminal_apps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "util/json_writer.h"

namespace corvane {

namespace {

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info{};
  // stat follows links, so a link to a program counts too. The regular-file test is needed because
  // access with X_OK also succeeds on a folder that may be searched.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<InstalledTerminal> find_installed_terminal(const TerminalApp& app,
                                                         const std::optional<std::filesystem::path>& home) {
  std::vector<std::filesystem::path> folders = {"/usr/bin", "/usr/local/bin", "/snap/bin"};
  if (home) folders.push_back(*home / ".local/bin");
  for (const TerminalExecutable& executable : app.executables) {
    for (const auto& folder : folders) {
      const auto candidate = folder / executable.name;
      if (is_executable_file(candidate)) return InstalledTerminal{app, executable, candidate.string()};
    }
  }
  // An application without executables ends here as well, and the JSON then lists it as not
  // installed.
  return std::nullopt;
}

std::string terminal_apps_json(const std::optional<std::filesystem::path>& home) {
  JsonWriter w;
  w.begin_array();
  for (const TerminalApp& app : terminal_catalogue()) {
    w.begin_object();
    write_string_field(w, "id", app.id);
    write_string_field(w, "name", app.name);
    write_bool_field(w, "installed", find_installed_terminal(app, home).has_value());
    w.end_object();
  }
  w.end_array();
  return w.take();
}

}  // namespace corvane
