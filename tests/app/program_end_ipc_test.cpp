// How the headless driver ends while commands wait on something outside that does not answer: a
// keyring whose bus stays silent, a Dizoz that holds its answers.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "persistence/db.h"
#include "support/db_seed.h"
#include "support/fake_dizoz.h"
#include "support/ipc_process.h"
#include "support/program_home.h"
#include "support/silent_bus.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::IpcProcess;
using testing::must;

// How the driver is told to end.
enum class End { input, sigterm, sigint };

struct EndCase {
  const char* name;
  End end;
};

// Ends the driver the case's way; its exit status.
int end_driver(IpcProcess& ipc, End end) {
  if (end == End::input) return ipc.finish();
  EXPECT_EQ(::kill(ipc.pid(), end == End::sigterm ? SIGTERM : SIGINT), 0);
  return ipc.wait_for_exit();
}

Json stopped(const std::string& message) { return {{"kind", "cancelled"}, {"message", message}}; }

// A keyring that never answers holds a sync, a connection test and a disconnect, each of which
// may wait for a user at an unlock prompt, and a Dizoz that holds its answer holds a token test;
// a read is answered meanwhile. The end of input (after its grace for outside work), SIGTERM and
// SIGINT each end those waits, each command answers why it ended, and the driver ends.
TEST(ProgramEndIpc, WorkThatGetsNoAnswerEndsWithTheProgramAndSaysWhy) {
  const std::string token = "tok-end-8c1f2e9a7b6d5c4e";
  for (const EndCase& test :
       {EndCase{"end of input", End::input}, EndCase{"SIGTERM", End::sigterm}, EndCase{"SIGINT", End::sigint}}) {
    SCOPED_TRACE(test.name);
    const testing::ProgramHome home;
    {
      std::filesystem::create_directories(home.data_dir());
      auto db = must(Database::open(home.database_file()));
      must(db->step([](Connection& c) -> Result<void> {
        testing::seed_account(c, "acct-1", "Acme");
        testing::seed_account(c, "acct-2", "Bolt");
        return {};
      }));
    }
    testing::SilentBus bus;
    testing::FakeDizoz dizoz;
    dizoz.set_world({{"users", {{token, {{"id", 7}, {"name", "Ann"}}}}}, {"orgs", Json::array()}});
    dizoz.script("/api/me", Json::array({{{"status", 200}, {"hold", "me"}, {"json", Json::object()}}}));
    IpcProcess ipc({{"HOME", home.path().string()},
                    {"NO_COLOR", "1"},
                    {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                    {"CVN_IPC_DIZOZ_BASE_URL", dizoz.base_url()},
                    {"CVN_IPC_DIZOZ_CA_FILE", dizoz.ca_file().string()}});
    ipc.send(1, "sync_account", {{"id", "acct-1"}});
    ipc.send(2, "test_account_connection", {{"id", "acct-1"}});
    ipc.send(3, "disconnect_account", {{"id", "acct-2"}});
    ipc.send(4, "test_dizoz_token", {{"token", token}});
    // The keyring has been reached and says nothing; Dizoz has the token test's request.
    ASSERT_TRUE(bus.accept_one()) << ipc.stderr_text();
    ASSERT_TRUE(testing::eventually([&] { return !dizoz.requests().empty(); })) << ipc.stderr_text();
    const auto settings = ipc.call(5, "get_settings");
    ASSERT_TRUE(settings && (*settings)["ok"] == true) << ipc.stderr_text();

    EXPECT_EQ(end_driver(ipc, test.end), 0) << ipc.stderr_text();
    const std::map<int, Json> expected = {
        {1, stopped("The sync was stopped because the app is closing.")},
        {2, stopped("The token test was stopped because the app is closing.")},
        {3, stopped("The credential store call was stopped because the app is closing.")},
        {4, stopped("The token test was stopped because the app is closing.")},
    };
    for (const auto& [id, error] : expected) {
      const auto reply = ipc.reply(id, std::chrono::milliseconds(0));
      ASSERT_TRUE(reply) << id << "\n" << ipc.stderr_text();
      EXPECT_EQ((*reply)["error"], error) << reply->dump();
    }
  }
}

}  // namespace
}  // namespace corvane
