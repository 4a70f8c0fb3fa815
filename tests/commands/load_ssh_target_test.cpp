// Loading a server's SSH settings with the user settings, on a real database file.

#include "commands/load_ssh_target.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "support/db_seed.h"
#include "support/fleet_seed.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using namespace testing;

// Checks what load_ssh_target_for_server answers from a real database file: a pair of SSH target
// and user settings, or an error. The constructor opens the database in a temporary directory and
// seeds one server with manual SSH settings and one without. A test adds its own settings row
// through step where it needs one, then calls the loader with state_, which holds the same
// database.
class LoadSshTarget : public ::testing::Test {
 protected:
  LoadSshTarget() {
    state_.db = open_test_database(dir_.path());
    step([](Connection& c) {
      seed_account(c, "acct-1", "Acme");
      seed_server(c, "with-ssh", "acct-1", "web-1", 1);
      seed_server(c, "without-ssh", "acct-1", "web-2", 2);
      seed_manual_ssh(c, "with-ssh", ManualSsh{"10.0.0.5", 2222, "deploy", std::nullopt});
    });
  }

  template <typename F>
  void step(F&& seed) {
    must(state_.db->step([&](Connection& c) -> Result<void> {
      seed(c);
      return {};
    }));
  }

  // Members are destroyed in reverse order, so state_ lets go of its database before dir_ is
  // destroyed.
  TempDir dir_;
  AppState state_;
};

TEST_F(LoadSshTarget, AnswersTheStoredSettingsWithTheUserSettings) {
  step([](Connection& c) { seed_settings_json(c, R"({"sshConnectTimeoutSecs":21})"); });
  auto loaded = load_ssh_target_for_server(state_, "with-ssh");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->first.server_id, "with-ssh");
  EXPECT_EQ(loaded->first.host, "10.0.0.5");
  EXPECT_EQ(loaded->first.port, 2222);
  EXPECT_EQ(loaded->first.username, "deploy");
  EXPECT_EQ(loaded->second.ssh_connect_timeout_secs, 21u);
}

TEST_F(LoadSshTarget, UnreadableSettingsGiveTheDefaults) {
  // Broken settings must not fail the load, since the SSH target can still be read.
  step([](Connection& c) { seed_settings_json(c, "not json"); });
  auto loaded = load_ssh_target_for_server(state_, "with-ssh");
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(loaded->second, AppSettings{});
}

TEST_F(LoadSshTarget, NoSettingsAndNoServerAreRefusedAlike) {
  // The first id has a server row but no SSH settings, the second has no row at all; equal errors
  // keep callers from telling them apart.
  for (const char* id : {"without-ssh", "no-such-server"}) {
    auto loaded = load_ssh_target_for_server(state_, id);
    ASSERT_FALSE(loaded) << id;
    EXPECT_EQ(loaded.error(), AppError::validation("SSH is not configured for this server yet.")) << id;
  }
}

}  // namespace
}  // namespace corvane
