/*
 * Feeds hand-built property blocks, in the Id=/LoadState=/ActiveState= form that systemctl show
 * prints, to parse_service_units and checks the services that come back. The first test covers how
 * a unit name selects key and display name, the second how load state, active state and error text
 * become one state. The last joins several blocks to check duplicates, missing properties and
 * order.
 */
#include "health/collector/service_units.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// The text ends without a newline, so extra has to bring its own leading "\n" and callers put
// "\n\n" between two blocks.
std::string block(std::string_view id, std::string_view load, std::string_view active, std::string_view extra = "") {
  return "Id=" + std::string(id) + "\nLoadState=" + std::string(load) + "\nActiveState=" + std::string(active) +
         "\nSubState=running\nUnitFileState=enabled" + std::string(extra);
}

// Units can share a key and keep their own label, as mysqld and mariadb do under mysql. The
// instance name ends at the second "@", so postgresql@16-main@x still reads "PostgreSQL 16-main".
TEST(ServiceUnits, NamesFromTheUnit) {
  struct Case {
    std::string unit, key, display_name;
  };
  const std::vector<Case> cases = {
      {"nginx.service", "nginx", "Nginx"},
      {"httpd.service", "apache", "Apache"},
      {"apache2.service", "apache", "Apache"},
      {"mysqld.service", "mysql", "MySQL"},
      {"mariadb.service", "mysql", "MariaDB"},
      {"redis-server.service", "redis", "Redis"},
      {"postgresql.service", "postgresql", "PostgreSQL"},
      {"postgresql@16-main.service", "postgresql", "PostgreSQL 16-main"},
      {"postgresql@16-main@x.service", "postgresql", "PostgreSQL 16-main"},
      {"supervisord.service", "supervisor", "Supervisor"},
      {"php8.3-fpm.service", "php-fpm", "PHP 8.3 FPM"},
      {"php-fpm.service", "php-fpm", "PHP-FPM"},
      {"php7.4-fpm-fpm.service", "php-fpm", "PHP 7.4 FPM"},
      {"meilisearch.service", "meilisearch", "Meilisearch"},
  };
  for (const auto& c : cases) {
    const auto services = parse_service_units(block(c.unit, "loaded", "active"));
    ASSERT_EQ(services.size(), 1u) << c.unit;
    EXPECT_EQ(services[0].key, c.key) << c.unit;
    EXPECT_EQ(services[0].display_name, c.display_name) << c.unit;
    EXPECT_EQ(services[0].unit, c.unit);
  }
  // An unlisted unit or text without an Id yields no entry, not one in an unknown state.
  EXPECT_TRUE(parse_service_units(block("sshd.service", "loaded", "active")).empty());
  EXPECT_TRUE(parse_service_units(block("", "loaded", "active")).empty());
  EXPECT_TRUE(parse_service_units("LoadState=loaded\nActiveState=active").empty());
  EXPECT_TRUE(parse_service_units("").empty());
}

// Precedence matters: not-found wins over active, and failed wins over masked. Error text gives
// permission_denied where both states are empty, but next to loaded/activating the result stays
// unknown. Matching is case-sensitive, so "Active" is unknown too.
TEST(ServiceUnits, StateTableInOrder) {
  struct Case {
    std::string load, active, extra;
    ServiceState state;
  };
  const std::vector<Case> cases = {
      {"not-found", "active", "", ServiceState::not_installed},
      {"loaded", "active", "", ServiceState::running},
      {"loaded", "reloading", "", ServiceState::running},
      {"masked", "failed", "", ServiceState::failed},
      {"masked", "", "", ServiceState::stopped},
      {"loaded", "inactive", "", ServiceState::stopped},
      {"loaded", "deactivating", "", ServiceState::stopped},
      {"loaded", "activating", "\nError=Access denied", ServiceState::unknown},
      {"", "", "\nError=Access denied", ServiceState::permission_denied},
      {"", "", "\nFailed to get properties: Permission denied", ServiceState::permission_denied},
      {"loaded", "Active", "", ServiceState::unknown},
  };
  for (const auto& c : cases) {
    const auto services = parse_service_units(block("nginx.service", c.load, c.active, c.extra));
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].state, c.state) << c.load << "/" << c.active << c.extra;
  }
}

TEST(ServiceUnits, PropertiesDuplicatesClustersAndOrder) {
  // Six blocks go in and four services come out. The input starts with redis, yet mariadb is first
  // in the result, so the list is sorted. The last block has spaces around "=" and a line without
  // one.
  const std::string text = block("redis.service", "loaded", "failed") + "\n\n" +
                           "Id=postgresql.service\nLoadState=loaded\nActiveState=active\nSubState=\n\n" +
                           block("postgresql@16-main.service", "loaded", "active") + "\n\n" +
                           block("redis.service", "loaded", "active") + "\n\n" +
                           block("mariadb.service", "loaded", "active") + "\n\n" +
                           " Id = mysql.service \nActiveState= inactive\nnot a property\n";
  const auto services = parse_service_units(text);
  ASSERT_EQ(services.size(), 4u);
  EXPECT_EQ(services[0].unit, "mariadb.service");
  EXPECT_EQ(services[1].unit, "mysql.service");
  EXPECT_EQ(services[1].state, ServiceState::stopped);
  EXPECT_EQ(services[1].active_state, "inactive");
  EXPECT_FALSE(services[1].sub_state);
  EXPECT_FALSE(services[1].unit_file_state);
  // The cluster unit replaces the umbrella postgresql.service.
  EXPECT_EQ(services[2].unit, "postgresql@16-main.service");
  // The first block of a unit wins.
  EXPECT_EQ(services[3].unit, "redis.service");
  EXPECT_EQ(services[3].state, ServiceState::failed);

  // Without a cluster unit beside it the umbrella unit stays, and its empty SubState= reads as no
  // value, like an absent one.
  const auto alone = parse_service_units("Id=postgresql.service\nLoadState=loaded\nActiveState=active\nSubState=\n");
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].display_name, "PostgreSQL");
  EXPECT_FALSE(alone[0].sub_state);
}

}  // namespace
}  // namespace corvane
