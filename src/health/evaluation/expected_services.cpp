/*
 * Works out which services a server should run. Defaults are derived from the server's type, PHP
 * version and database type, then combined with the user's overrides into one list sorted by key,
 * which the health evaluation searches by key.
 */
#include "health/evaluation/expected_services.h"

#include <algorithm>
#include <optional>

namespace corvane {

namespace {

// Changes only A to Z, so the result does not depend on the locale. An absent text becomes an
// empty one, which matches none of the type words.
std::string ascii_lower(const std::optional<std::string>& text) {
  std::string lowered = text.value_or("");
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Searches for a part of the word, so a type with a version attached still matches: "postgres16"
// gives postgresql, and both "mysql8" and "mariadb" give mysql.
std::optional<std::string> database_service(const Server& server) {
  const std::string type = ascii_lower(server.database_type);
  if (type.find("postgres") != std::string::npos) return "postgresql";
  if (type.find("mysql") != std::string::npos || type.find("maria") != std::string::npos) return "mysql";
  return std::nullopt;
}

// An "app" server with PHP and a "postgres16" database gets nginx, php-fpm and postgresql. An
// unlisted type gets no defaults.
std::vector<std::string> default_services(const Server& server) {
  const std::string type = ascii_lower(server.server_type);
  const bool has_php = server.php_version.has_value();
  std::vector<std::string> services;
  if (type == "app" || type == "web") {
    services.push_back("nginx");
    if (has_php) services.push_back("php-fpm");
  } else if (type == "loadbalancer") {
    services.push_back("nginx");
  } else if (type == "cache") {
    services.push_back("redis");
  } else if (type == "worker") {
    services.push_back("supervisor");
  } else if (type == "meilisearch") {
    services.push_back("meilisearch");
  }
  // Other types get no database expectation even if a database type is stored for them.
  if (type == "app" || type == "database") {
    if (auto database = database_service(server)) services.push_back(std::move(*database));
  }
  return services;
}

}  // namespace

std::vector<ServiceExpectation> expected_services(const Server& server,
                                                  std::span<const std::pair<std::string, std::string>> overrides) {
  std::vector<ServiceExpectation> expectations;
  for (auto& key : default_services(server)) {
    const bool overridden = std::ranges::any_of(overrides, [&](const auto& o) { return o.first == key; });
    // The key may be moved from only now, after the search above has compared it.
    if (!overridden) expectations.push_back({std::move(key), Expectation::required});
  }
  for (const auto& [key, word] : overrides) {
    StoredExpectation expectation(word);
    if (expectation != Expectation::automatic) expectations.push_back({key, std::move(expectation)});
  }
  // Stable, so entries with the same key keep their order; evaluate_health goes by the first entry
  // of a key.
  std::ranges::stable_sort(expectations, {}, &ServiceExpectation::service_key);
  return expectations;
}

bool is_known_service_key(std::string_view key) {
  return std::ranges::find(kKnownServiceKeys, key) != kKnownServiceKeys.end();
}

void write_service_expectations(JsonWriter& w, std::span<const ServiceExpectation> expectations) {
  w.begin_array();
  for (const auto& expectation : expectations) {
    w.begin_object();
    write_string_field(w, "serviceKey", expectation.service_key);
    write_string_field(w, "expectation", expectation.expectation.word());
    w.end_object();
  }
  w.end_array();
}

}  // namespace corvane
