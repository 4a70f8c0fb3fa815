#include "app/setup.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace corvane {
namespace {

// Sets or clears one environment variable for the life of the guard.
class EnvironmentValue {
 public:
  EnvironmentValue(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentValue() {
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  EnvironmentValue(const EnvironmentValue&) = delete;
  EnvironmentValue& operator=(const EnvironmentValue&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(AppDataDirectory, OnlyAbsoluteLocationsAreTaken) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  const std::filesystem::path from_password_entry =
      std::filesystem::path(entry->pw_dir) / ".local/share/com.brenlow.corvane";
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "/srv/people/ann", "/srv/people/ann/.local/share/com.brenlow.corvane"},
      {"/data/xdg", "/srv/people/ann", "/data/xdg/com.brenlow.corvane"},
      {"relative/xdg", "/srv/people/ann", "/srv/people/ann/.local/share/com.brenlow.corvane"},
      {std::nullopt, "file:/some/dir/realhome?mode=memory#", from_password_entry},
      {std::nullopt, "home/ann", from_password_entry},
      {"", "", from_password_entry},
      {std::nullopt, std::nullopt, from_password_entry},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg_data_home.value_or("<unset>") + " | " + c.home.value_or("<unset>"));
    EnvironmentValue xdg("XDG_DATA_HOME", c.xdg_data_home);
    EnvironmentValue home("HOME", c.home);
    const auto dir = app_data_directory();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected);
  }
}

}  // namespace
}  // namespace corvane
