/*
 * Turns blocks of systemctl properties into a sorted list of known services. Each block is read
 * into a small reused property table, its unit name is looked up in a fixed set of services, and
 * blocks with an unknown or repeated unit are dropped. The state comes from the load and active
 * states, with the block's raw text as a last resort. Properties are views into the input, while
 * the returned records own their strings.
 */
#include "health/collector/service_units.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "health/collector/collector_text.h"

namespace corvane {

namespace {

// Several units may share one key: MySQL and MariaDB both use "mysql", and display_name tells them
// apart.
struct ServiceName {
  std::string key;
  std::string display_name;
};

std::optional<ServiceName> name_for_unit(std::string_view unit) {
  std::string_view name = unit;
  if (name.ends_with(".service")) name.remove_suffix(std::string_view(".service").size());
  const std::size_t at = name.find('@');
  // Without an "@", `at` is npos and `base` is the whole name. The instance plays no part in the
  // lookup, so "redis@6380" is plain "Redis"; only postgresql shows it.
  const std::string_view base = name.substr(0, at);

  if (base == "nginx") return ServiceName{"nginx", "Nginx"};
  if (base == "httpd" || base == "apache2") return ServiceName{"apache", "Apache"};
  if (base == "mysql" || base == "mysqld") return ServiceName{"mysql", "MySQL"};
  if (base == "mariadb") return ServiceName{"mysql", "MariaDB"};
  if (base == "redis" || base == "redis-server") return ServiceName{"redis", "Redis"};
  if (base == "horizon") return ServiceName{"horizon", "Horizon"};
  if (base == "memcached") return ServiceName{"memcached", "Memcached"};
  if (base == "postgresql") {
    if (at == std::string_view::npos) return ServiceName{"postgresql", "PostgreSQL"};
    // Runs to a second "@" or to the end, since substr cuts off an overlong count:
    // "postgresql@16-main" gives "PostgreSQL 16-main".
    const std::string_view instance = name.substr(at + 1, name.find('@', at + 1) - (at + 1));
    return ServiceName{"postgresql", "PostgreSQL " + std::string(instance)};
  }
  if (base == "supervisor" || base == "supervisord") return ServiceName{"supervisor", "Supervisor"};
  if (base == "beanstalkd") return ServiceName{"beanstalkd", "Beanstalkd"};
  if (base == "meilisearch") return ServiceName{"meilisearch", "Meilisearch"};
  if (base.size() >= 4 && base.starts_with("php") && base.ends_with("-fpm")) {
    // "php8.2-fpm" leaves "8.2" and becomes "PHP 8.2 FPM"; plain "php-fpm" leaves nothing and
    // becomes "PHP-FPM".
    std::string_view version = base.substr(3);
    while (version.ends_with("-fpm")) version.remove_suffix(4);
    if (version.empty()) return ServiceName{"php-fpm", "PHP-FPM"};
    return ServiceName{"php-fpm", "PHP " + std::string(version) + " FPM"};
  }
  return std::nullopt;
}

// The few properties of one unit block; a later line of a key replaces the earlier value.
class UnitProperties {
 public:
  void set(std::string_view key, std::string_view value) {
    for (auto& entry : entries_) {
      if (entry.first == key) {
        entry.second = value;
        return;
      }
    }
    entries_.emplace_back(key, value);
  }
  // The pointer refers into the table and is good until the next set or clear.
  const std::string_view* find(std::string_view key) const {
    for (const auto& entry : entries_) {
      if (entry.first == key) return &entry.second;
    }
    return nullptr;
  }
  // A missing key and an empty value look the same to the caller.
  std::string_view get(std::string_view key) const {
    const auto* value = find(key);
    return value ? *value : std::string_view();
  }
  void clear() { entries_.clear(); }
  std::optional<std::string> non_empty(std::string_view key) const {
    const auto* value = find(key);
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
  }

 private:
  // Both halves are views into the text being parsed, which must outlive them.
  std::vector<std::pair<std::string_view, std::string_view>> entries_;
};

ServiceState state_of(std::string_view block, const UnitProperties& properties) {
  const std::string_view load = properties.get("LoadState");
  const std::string_view active = properties.get("ActiveState");
  // Tested first because systemd also gives a missing unit as inactive, which would otherwise read
  // as stopped.
  if (load == "not-found") return ServiceState::not_installed;
  if (active == "active" || active == "reloading") return ServiceState::running;
  if (active == "failed") return ServiceState::failed;
  // Tested after the active and failed states, because masking a unit does not stop one that is
  // already running.
  if (load == "masked") return ServiceState::stopped;
  if (active == "deactivating" || active == "inactive") return ServiceState::stopped;
  if (active == "activating") return ServiceState::unknown;
  // Reached when ActiveState is missing or has some other value, so a refusal message cannot
  // override a state that was read.
  if (block.find("Access denied") != std::string_view::npos ||
      block.find("ermission denied") != std::string_view::npos) {
    return ServiceState::permission_denied;
  }
  return ServiceState::unknown;
}

}  // namespace

std::vector<ServiceStatus> parse_service_units(std::string_view text) {
  std::vector<ServiceStatus> services;
  // Views into `text`; the first block of a unit wins.
  std::unordered_set<std::string_view> units_seen;
  UnitProperties properties;
  std::size_t start = 0;
  // After the last block `start` lies past the end, which ends the loop. Empty text still makes
  // one pass, with an empty block that has no Id and is skipped.
  while (start <= text.size()) {
    std::size_t end = text.find("\n\n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view block = text.substr(start, end - start);
    start = end + 2;

    properties.clear();
    std::string_view rest = block;
    for (std::string_view line; next_line(rest, line);) {
      const std::size_t equals = line.find('=');
      if (equals == std::string_view::npos) continue;
      properties.set(trim_white_space(line.substr(0, equals)), trim_white_space(line.substr(equals + 1)));
    }
    const std::string_view unit = properties.get("Id");
    if (unit.empty()) continue;
    auto name = name_for_unit(unit);
    if (!name || !units_seen.insert(unit).second) continue;

    services.push_back(ServiceStatus{std::move(name->key), std::string(unit), std::move(name->display_name),
                                     state_of(block, properties), properties.non_empty("ActiveState"),
                                     properties.non_empty("SubState"), properties.non_empty("UnitFileState")});
  }

  // A cluster unit such as postgresql@16-main stands for the server; the umbrella unit goes.
  const bool has_cluster = std::ranges::any_of(
      services, [](const ServiceStatus& s) { return s.key == "postgresql" && s.unit.find('@') != std::string::npos; });
  if (has_cluster) {
    std::erase_if(services,
                  [](const ServiceStatus& s) { return s.key == "postgresql" && s.unit == "postgresql.service"; });
  }
  // Units are unique, so no two compare equal and the order is that of a stable sort. Sorting
  // places, not the records, moves each record once.
  std::vector<ServiceStatus*> order;
  order.reserve(services.size());
  // The pointers refer into `services`, which must not grow or shrink until the records have been
  // moved out below.
  for (auto& service : services) order.push_back(&service);
  std::ranges::sort(order, [](const ServiceStatus* a, const ServiceStatus* b) {
    if (a->key != b->key) return a->key < b->key;
    return a->unit < b->unit;
  });
  std::vector<ServiceStatus> sorted;
  sorted.reserve(services.size());
  for (ServiceStatus* service : order) sorted.push_back(std::move(*service));
  return sorted;
}

}  // namespace corvane
