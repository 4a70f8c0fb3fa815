/*
 * Checks which services expected_services demands of a server. Defaults follow from the server
 * type, PHP version and database type, and the overrides passed with them then replace, remove or
 * add entries. describe flattens each result into one string, so a comparison covers keys, words
 * and order at once.
 */
#include "health/evaluation/expected_services.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Overrides = std::vector<std::pair<std::string, std::string>>;

// A field without a value stays unset, which differs from text that matches nothing, such as the
// database type "sqlite".
Server server(std::optional<std::string> type, std::optional<std::string> php, std::optional<std::string> database) {
  Server s;
  s.server_type = std::move(type);
  s.php_version = std::move(php);
  s.database_type = std::move(database);
  return s;
}

std::string describe(const std::vector<ServiceExpectation>& list) {
  std::string text;
  for (const auto& e : list)
    text += (text.empty() ? "" : ", ") + e.service_key + "=" + std::string(e.expectation.word());
  return text;
}

// The type is matched whole and without regard to case: "APP" counts, while " app" and
// "application" give nothing. The database type is searched for a name, so "mysql8" and "MariaDB
// 10.6" both lead to mysql, and postgresql wins when both names occur. Not each type uses each
// field: web ignores the database, and loadbalancer ignores PHP as well.
TEST(ExpectedServices, DefaultsByTypePhpAndDatabase) {
  struct Case {
    Server server;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {server("app", "8.3", "mysql8"), "mysql=required, nginx=required, php-fpm=required"},
      {server("App", "8.3", "MariaDB 10.6"), "mysql=required, nginx=required, php-fpm=required"},
      {server("APP", std::nullopt, "postgres15"), "nginx=required, postgresql=required"},
      {server("app", "", "PostgreSQL and mysql"), "nginx=required, php-fpm=required, postgresql=required"},
      {server("app", std::nullopt, std::nullopt), "nginx=required"},
      {server(" app", "8.3", "mysql"), ""},
      {server("application", "8.3", "mysql"), ""},
      {server("web", "8.2", "mysql8"), "nginx=required, php-fpm=required"},
      {server("loadbalancer", "8.2", "mysql"), "nginx=required"},
      {server("cache", std::nullopt, std::nullopt), "redis=required"},
      {server("worker", "8.3", std::nullopt), "supervisor=required"},
      {server("database", std::nullopt, "MySQL 8"), "mysql=required"},
      {server("database", std::nullopt, std::nullopt), ""},
      {server("database", std::nullopt, "sqlite"), ""},
      {server("meilisearch", std::nullopt, std::nullopt), "meilisearch=required"},
      {server(std::nullopt, "8.3", "mysql"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(expected_services(c.server, {})), c.expected)
        << c.server.server_type.value_or("(none)") << " / " << c.server.database_type.value_or("(none)");
  }
}

// An override for a key that has a default changes its word without adding a second entry, as
// nginx shows. A key without a default, such as redis on an app server, is inserted at its sorted
// place.
TEST(ExpectedServices, OverridesReplaceDefaultsAndAreSortedIn) {
  const Server app = server("app", "8.3", "mysql");
  EXPECT_EQ(describe(expected_services(app, Overrides{{"nginx", "ignored"}})),
            "mysql=required, nginx=ignored, php-fpm=required");
  EXPECT_EQ(describe(expected_services(app, Overrides{{"redis", "required"}})),
            "mysql=required, nginx=required, php-fpm=required, redis=required");
  // "auto" still removes the default but adds nothing; other words are copied as they are.
  EXPECT_EQ(describe(expected_services(app, Overrides{{"php-fpm", "auto"}, {"apache", "maybe"}})),
            "apache=maybe, mysql=required, nginx=required");
  // Byte order: a key that is a prefix of another comes first; capitals before small letters.
  EXPECT_EQ(
      describe(expected_services(server("cache", {}, {}), Overrides{{"redis-x", "required"}, {"Zeta", "ignored"}})),
      "Zeta=ignored, redis=required, redis-x=required");
}

}  // namespace
}  // namespace corvane
