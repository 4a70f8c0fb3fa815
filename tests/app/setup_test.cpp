/*
 * Runs app_data_directory under chosen values of XDG_DATA_HOME and HOME and checks the folder it
 * picks: an absolute XDG_DATA_HOME first, then an absolute HOME, then the home in the user's
 * password entry.
 */
#include "app/setup.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "support/environment_value.h"

namespace corvane {
namespace {

using testing::EnvironmentValue;

TEST(AppDataDirectory, OnlyAbsoluteLocationsAreTaken) {
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // Copied at once, because getpwuid may reuse its result on a later call.
  const std::filesystem::path from_password_entry =
      std::filesystem::path(entry->pw_dir) / ".local/share/com.brenlow.corvane";
  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  // A value that is not absolute counts as unset: `file:/some/dir/...` holds slashes but does not
  // start with one, so the password entry decides.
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
