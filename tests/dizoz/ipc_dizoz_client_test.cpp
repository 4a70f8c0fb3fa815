// The headless driver builds its Dizoz client from its own two variables.

#include <gtest/gtest.h>

#include "support/ipc_process.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using testing::IpcProcess;
using testing::TempDir;

TEST(IpcDriverDizoz, BaseUrlAndCaFileComeFromTheDriversVariables) {
  const TempDir home;
  const std::map<std::string, std::string> base = {{"HOME", home.path().string()}, {"NO_COLOR", "1"}};

  auto plain = base;
  plain["CVN_IPC_DIZOZ_BASE_URL"] = "http://127.0.0.1:9/api";
  // A plain http address stops the driver itself, with exit code 1 and a message on stderr, before
  // any call is made.
  IpcProcess refused(plain);
  EXPECT_EQ(refused.finish(), 1);
  EXPECT_NE(refused.stderr_text().find("Dizoz API must use HTTPS."), std::string::npos) << refused.stderr_text();

  auto local = base;
  local["CVN_IPC_DIZOZ_BASE_URL"] = "https://127.0.0.1:9/api";
  // No ca.pem is written to this home, yet the driver starts, answers get_settings and exits with
  // 0, so a missing CA file does not prevent startup.
  local["CVN_IPC_DIZOZ_CA_FILE"] = (home / "ca.pem").string();
  IpcProcess started(local);
  const auto reply = started.call(1, "get_settings");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  EXPECT_EQ(started.finish(), 0);
}

}  // namespace
}  // namespace corvane
