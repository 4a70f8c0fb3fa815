#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "dizoz/client.h"
#include "support/temp_dir.h"
#include "util/child_process.h"
#include "util/json_reader.h"
#include "util/unique_fd.h"

namespace corvane {

// Readable failures of tests that compare Dizoz errors.
inline void PrintTo(const DizozError& error, std::ostream* out) { *out << describe_dizoz_error(error); }

}  // namespace corvane

namespace corvane::testing {

// A stand-in Dizoz API (tests/support/fake_dizoz.py) over HTTPS on 127.0.0.1, with a self-signed
// EC certificate of its own that serves as the client's CA file. It serves a world (tokens to
// users, organizations, servers and sites, paged by cursor or link), scripted answers per path,
// and logs every request. Stopped by closing its input when the fixture goes.
// Throws std::runtime_error when it cannot be started or does not answer.
// A server resource as Dizoz lists it, with every attribute the client reads and two tags.
Json fake_server_item(int id);

class FakeDizoz {
 public:
  FakeDizoz();
  ~FakeDizoz();
  FakeDizoz(const FakeDizoz&) = delete;
  FakeDizoz& operator=(const FakeDizoz&) = delete;

  std::uint16_t port() const { return port_; }
  // https://127.0.0.1:PORT/api
  std::string base_url() const;
  std::string origin() const;
  const std::filesystem::path& ca_file() const { return cert_; }
  // Options for a client of this server, with the given wait unit.
  DizozClientOptions client_options(std::chrono::milliseconds retry_unit = std::chrono::milliseconds(500)) const;

  // {"users":{TOKEN:{"id":..,"name":..}}, "orgs":[..], "servers":{SLUG:[..]}, "sites":{SLUG:[..]},
  // "paging":"cursor"|"link"}; items are whole resource objects.
  void set_world(Json world);
  // Answers for one path (no query), used up in order before the world answers it.
  void script(std::string_view path, Json answers);
  // Every request so far: {"t","method","target","path","headers":[[name,value]],"peer"}.
  Json requests();
  // Forgets scripts and the log.
  void reset();
  // Lets go every answer scripted with {"hold": name}, now and later.
  void release(std::string_view hold);

  std::string log() const;

 private:
  Json control(Json command);
  std::string read_line();

  TempDir dir_;
  std::filesystem::path cert_;
  std::filesystem::path key_;
  std::filesystem::path log_file_;
  std::optional<ChildProcess> process_;
  UniqueFd to_fake_;
  UniqueFd from_fake_;
  std::string pending_;
  std::uint16_t port_ = 0;
};

// The headless driver's environment for a program home and this Dizoz, on the test session's bus.
std::map<std::string, std::string> driver_environment(const std::filesystem::path& home, const FakeDizoz& dizoz);

// A self-signed EC P-256 certificate for 127.0.0.1 (subjectAltName IP) and its key.
void make_loopback_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace corvane::testing
