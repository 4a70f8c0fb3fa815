#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/server.h"
#include "util/json_writer.h"
#include "util/word_table.h"

namespace corvane {

// What the user expects of a service; automatic is the absence of a choice: the server type's
// defaults apply.
enum class Expectation { required, ignored, automatic };
inline constexpr auto kExpectationWords = word_table<Expectation>("required", "ignored", "auto");
static_assert(kExpectationWords.ends_with(Expectation::automatic));
// As stored: another word is kept and sent back as it is, and counts as neither required nor ignored.
using StoredExpectation = StoredWord<Expectation, kExpectationWords>;

// One service a server should run (required) or whose state does not matter (ignored).
struct ServiceExpectation {
  std::string service_key;
  StoredExpectation expectation;

  bool operator==(const ServiceExpectation&) const = default;
};

// The services a user may set an expectation for, in the order the interface lists them.
inline constexpr std::array<std::string_view, 11> kKnownServiceKeys = {
    "nginx",      "apache",    "php-fpm",    "mysql",       "postgresql", "redis",
    "supervisor", "memcached", "beanstalkd", "meilisearch", "horizon"};

// Exact match only: "Nginx" is not a known key.
bool is_known_service_key(std::string_view key);

// A JSON array of {serviceKey, expectation} objects in list order.
void write_service_expectations(JsonWriter& w, std::span<const ServiceExpectation> expectations);

// The defaults of the server's Dizoz type, PHP version and database type, merged with the user's
// stored overrides (service key, expectation word), sorted by key.
std::vector<ServiceExpectation> expected_services(const Server& server,
                                                  std::span<const std::pair<std::string, std::string>> overrides);

}  // namespace corvane
