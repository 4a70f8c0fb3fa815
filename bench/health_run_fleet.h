#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "persistence/repositories/ssh_config.h"
#include "support/program_home.h"
#include "support/sshd_fixture.h"
#include "support/temp_dir.h"

namespace corvane::bench {

// Real sshd processes on `size` loopback addresses (127.0.0.11 upwards), all accepting one client
// key, and a fresh program home whose database holds one account and one server per address, each
// with manual SSH settings for its address and that key, plus the program's known-hosts file.
// sshd takes at most 16 listen addresses, so every 16 addresses get an sshd of their own.
class HealthRunFleet {
 public:
  HealthRunFleet(int size, int concurrency);

  const std::vector<std::string>& addresses() const { return addresses_; }
  std::uint16_t port_of(std::size_t server_index) const;
  std::size_t sshd_count() const { return sshds_.size(); }
  // CPU seconds of every session the servers have ended so far (what the checks cost them); waits
  // up to 5 s for sessions still open to end and be reaped first.
  double server_cpu_seconds() const;
  const std::string& user() const { return sshds_.front()->user(); }
  const std::filesystem::path& client_key() const { return sshds_.front()->client_key(); }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_directory() const;
  std::filesystem::path database_file() const;
  std::filesystem::path known_hosts_file() const;
  // One "address:port" a line, for parallel-ssh -h.
  const std::filesystem::path& hosts_file() const { return hosts_file_; }
  const std::vector<std::string>& server_ids() const { return server_ids_; }
  // The stored SSH settings of every server, as the program reads them back, in server order.
  const std::vector<SshConfig>& ssh_configs() const { return ssh_configs_; }

  // The whole environment of a corvane-ipc child on this home.
  std::map<std::string, std::string> ipc_environment() const;

 private:
  void seed_database(int concurrency);

  std::vector<std::string> addresses_;
  std::vector<std::unique_ptr<testing::SshdFixture>> sshds_;
  testing::ProgramHome home_;
  testing::TempDir scratch_;
  std::filesystem::path hosts_file_;
  std::vector<std::string> server_ids_;
  std::vector<SshConfig> ssh_configs_;
};

}  // namespace corvane::bench
