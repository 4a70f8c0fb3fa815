#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "records/server.h"

namespace corvane {

// One service a server should run ("required") or whose state does not matter ("ignored").
struct ServiceExpectation {
  std::string service_key;
  std::string expectation;

  bool operator==(const ServiceExpectation&) const = default;
};

// The defaults of the server's Dizoz type, PHP version and database type, merged with the user's
// stored overrides (service key, expectation word), sorted by key.
std::vector<ServiceExpectation> expected_services(const Server& server,
                                                  std::span<const std::pair<std::string, std::string>> overrides);

}  // namespace corvane
