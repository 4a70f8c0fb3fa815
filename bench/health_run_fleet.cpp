/*
 * Sets up the servers, files and database that the benchmark runs against, and reads the CPU time
 * its servers have used. The order in the constructor matters: the sshds start first because their
 * ports and host keys go into the text files, and the database is seeded last because its SSH
 * settings need the ports and the client key. One index ties everything together: entry i of the
 * addresses, server ids and SSH settings is the same server, and i / 16 is its sshd.
 */
#include "health_run_fleet.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "health_run_probes.h"
#include "persistence/repositories/settings.h"
#include "support/db_seed.h"

namespace corvane::bench {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kAddressesPerSshd = 16;  // sshd's own limit on listen sockets

// The last octet counts up from 11, so the largest fleet of 64 ends at 74 and needs four sshds.
std::vector<std::string> fleet_addresses(int size) {
  if (size < 1 || size > 64) throw std::invalid_argument("a fleet has 1 to 64 servers");
  std::vector<std::string> addresses;
  for (int i = 0; i < size; ++i) addresses.push_back("127.0.0." + std::to_string(11 + i));
  return addresses;
}

// Names the key file and turns the agent off, so the login does not depend on keys loaded on the
// machine.
SshConfigUpsert manual_settings(const std::string& server_id, const std::string& address, std::uint16_t port,
                                const std::string& user, const fs::path& key) {
  SshConfigUpsert settings;
  settings.server_id = server_id;
  settings.mode = SshMode::manual;
  settings.host = address;
  settings.port = port;
  settings.username = user;
  settings.identity_file = key.string();
  settings.use_agent = false;
  return settings;
}

}  // namespace

// hosts_file_ is built from scratch_, so scratch_ has to stay declared before it in the class.
HealthRunFleet::HealthRunFleet(int size, int concurrency)
    : addresses_(fleet_addresses(size)), hosts_file_(scratch_ / "hosts") {
  // Takes the addresses in groups of 16, the last one cut short by std::min: 40 addresses give
  // groups of 16, 16 and 8.
  for (std::size_t first = 0; first < addresses_.size(); first += kAddressesPerSshd) {
    testing::SshdOptions options;
    options.listen_addresses.assign(
        addresses_.begin() + static_cast<std::ptrdiff_t>(first),
        addresses_.begin() + static_cast<std::ptrdiff_t>(std::min(first + kAddressesPerSshd, addresses_.size())));
    sshds_.push_back(std::make_unique<testing::SshdFixture>(std::move(options)));
    // The fleet logs in everywhere with the first sshd's client key, so the later ones must be
    // told to accept it.
    if (sshds_.size() > 1) sshds_.back()->authorize_key(sshds_.front()->client_public_key());
  }
  fs::create_directories(data_directory());
  fs::permissions(data_directory(), fs::perms::owner_all);
  std::string known_hosts;
  std::string hosts;
  for (std::size_t i = 0; i < addresses_.size(); ++i) {
    // The line must come from the sshd that serves the address, as strict host key checking would
    // refuse another key. Address 20, for instance, belongs to sshds_[1].
    known_hosts += sshds_[i / kAddressesPerSshd]->known_hosts_line(addresses_[i]) + "\n";
    hosts += addresses_[i] + ":" + std::to_string(port_of(i)) + "\n";
  }
  testing::write_file(known_hosts_file(), known_hosts);
  testing::write_file(hosts_file_, hosts);
  seed_database(concurrency);
}

// Servers in one group share a port and differ by address: index 39 gives 39 / 16 = 2, the third
// sshd.
std::uint16_t HealthRunFleet::port_of(std::size_t server_index) const {
  return sshds_.at(server_index / kAddressesPerSshd)->port();
}

namespace {

// The kernel lists child pids in this file. Reading a first word fails when the list is empty or
// the file cannot be opened, and both count as no children.
bool has_children(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  std::ifstream children(path);
  std::string first;
  return static_cast<bool>(children >> first);
}

}  // namespace

// The kernel adds a child's CPU time to its parent's total only once the child is reaped, hence
// the wait. The 5 seconds are shared by all sshds; after that, sessions still open are left out of
// the sum. The total runs from each sshd's start, so callers subtract two readings.
double HealthRunFleet::server_cpu_seconds() const {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (const auto& sshd : sshds_) {
    while (has_children(sshd->pid()) && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  double seconds = 0;
  for (const auto& sshd : sshds_) seconds += process_cpu_seconds(sshd->pid()).children;
  return seconds;
}

fs::path HealthRunFleet::data_directory() const { return home_.data_dir(); }
fs::path HealthRunFleet::database_file() const { return home_.database_file(); }
fs::path HealthRunFleet::known_hosts_file() const { return data_directory() / "known_hosts"; }

void HealthRunFleet::seed_database(int concurrency) {
  const auto db = testing::must(Database::open(database_file()));
  testing::must(db->step([&](Connection& c) {
    return c.transaction([&](Connection& tx) -> Result<void> {
      testing::seed_account(tx, "acct-bench", "Bench fleet");
      for (std::size_t i = 0; i < addresses_.size(); ++i) {
        // Starting at 100 keeps the ids at three digits, up to srv-163, so their text order is
        // also the server order.
        const std::string id = "srv-" + std::to_string(100 + i);
        testing::seed_server(tx, id, "acct-bench", "bench-" + std::to_string(i + 1),
                             static_cast<std::int64_t>(1000 + i), "active", addresses_[i]);
        if (auto stored = upsert_ssh_config(tx, manual_settings(id, addresses_[i], port_of(i), user(), client_key()));
            !stored) {
          return stored;
        }
        server_ids_.push_back(id);
      }
      return {};
    });
  }));
  // Only the concurrency differs from the defaults; check_command in the baselines relies on that
  // for its timeouts.
  AppSettings settings;
  settings.concurrency = static_cast<std::uint32_t>(concurrency);
  testing::must(store_settings(*db, settings));
  // Reading in server_ids_ order keeps ssh_configs_ lined up with addresses_, and a missing row
  // throws because it would shift the later entries.
  for (const std::string& id : server_ids_) {
    auto stored = testing::must(db->step([&](Connection& c) { return fetch_ssh_config(c, id); }));
    if (!stored) throw std::runtime_error("the SSH settings of " + id + " were not stored");
    ssh_configs_.push_back(std::move(*stored));
  }
}

// HOME leads the child to the seeded home, and variables left out, such as SSH_AUTH_SOCK, do not
// reach it.
std::map<std::string, std::string> HealthRunFleet::ipc_environment() const {
  return {{"HOME", home().string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"}};
}

}  // namespace corvane::bench
