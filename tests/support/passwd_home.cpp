/*
 * Writes a copy of /etc/passwd with the current user's home changed, and builds a command prefix
 * that bind-mounts it before starting a program. The constructor writes the files into dir_, so
 * the object must live until the launched shell has mounted them.
 */
#include "support/passwd_home.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace corvane::testing {

namespace {

// The line with its sixth field replaced when its third is `uid`.
std::string with_home(const std::string& line, const std::string& uid, const std::string& home) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
  // Lines of other users, and lines that do not split into seven fields, pass unchanged.
  if (fields.size() != 7 || fields[2] != uid) return line;
  fields[5] = home;
  std::string out;
  for (const auto& field : fields) out += (out.empty() ? "" : ":") + field;
  return out;
}

}  // namespace

PasswdHome::PasswdHome(const std::filesystem::path& home, std::optional<std::string> hosts)
    : hosts_(hosts.has_value()) {
  if (hosts) write_file(dir_.path() / "hosts", *hosts);
  if (home.string().find(':') != std::string::npos) throw std::invalid_argument("a home with ':' cannot be listed");
  const std::string uid = std::to_string(::getuid());
  std::stringstream in(read_file("/etc/passwd"));
  std::string copy;
  for (std::string line; std::getline(in, line);) copy += with_home(line, uid, home.string()) + "\n";
  write_file(dir_.path() / "passwd", copy);
}

std::vector<std::string> PasswdHome::launcher() const {
  // After the script, "sh" becomes $0, the passwd copy $1, the hosts file or an empty string $2,
  // and the program the caller appends $3. Exit code 97 marks a failed mount.
  return {"/usr/bin/unshare",
          "-m",
          "--propagation",
          "private",
          "--",
          "/bin/sh",
          "-c",
          "mount --bind \"$1\" /etc/passwd || exit 97; if [ -n \"$2\" ]; then mount --bind \"$2\" /etc/hosts || exit "
          "97; fi; "
          "exec \"$3\"",
          "sh",
          (dir_.path() / "passwd").string(),
          hosts_ ? (dir_.path() / "hosts").string() : std::string()};
}

}  // namespace corvane::testing
