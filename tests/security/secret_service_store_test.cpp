#include "security/secret_service_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/secret_store_checks.h"
#include "support/silent_bus.h"
#include "support/wait.h"
#include "util/uuid.h"

namespace corvane {
namespace {

bool secret_service_expected() { return std::getenv("CVN_REQUIRE_SECRET_SERVICE") != nullptr; }

TEST(SecretServiceStore, RealSecretServiceRoundTrip) {
  if (!secret_service_expected()) GTEST_SKIP() << "needs the test session of scripts/test-session";
  auto store = SecretServiceStore::create();
  testing::exercise_secret_store(*store);
  EXPECT_FALSE(store->get("no_underscores").has_value());
  EXPECT_FALSE(store->remove("").has_value());
}

TEST(SecretServiceStore, StoredBytesThatAreNotTextAreRefused) {
  if (!secret_service_expected()) GTEST_SKIP() << "needs the test session of scripts/test-session";
  const std::string ref = "acct:" + new_uuid_string();
  const SecretSchema schema = {"com.brenlow.corvane.dizoz-token",
                               SECRET_SCHEMA_NONE,
                               {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr};
  SecretValue* value = secret_value_new("\xFF\xFEtok", 5, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "test", value, nullptr, &error,
                                                "service", "com.brenlow.corvane.dizoz-token", "account", ref.c_str(),
                                                nullptr));
  secret_value_unref(value);
  auto store = SecretServiceStore::create();
  const auto read = store->get(ref);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            AppError::secret_store("The stored credential is not valid text. Replace the token for this account."));
  EXPECT_TRUE(store->remove(ref));
}

// Runs in a child process that has no session bus at all.
TEST(SecretServiceStore, NoServiceChild) {
  if (!std::getenv("CVN_SECRET_NO_SERVICE_CHILD")) GTEST_SKIP() << "runs only as the child of NoServiceReachable";
  auto store = SecretServiceStore::create();
  const std::string expected =
      "No OS credential store is available on this system. Corvane will not store tokens in plaintext.";
  const auto stored = store->set("acct:x", "token");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), AppError::secret_store(expected));
  const auto read = store->get("acct:x");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, ErrorKind::secret_store);
  // A distinct status tells the parent that this very test ran and passed.
  if (!HasFailure()) _exit(42);
}

TEST(SecretServiceStore, NoServiceReachable) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("CVN_SECRET_NO_SERVICE_CHILD", "1", 1);
    execl("/proc/self/exe", "corvane_tests", "--gtest_filter=SecretServiceStore.NoServiceChild", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

// Runs in a child process whose session bus takes the connection and never answers.
TEST(SecretServiceStore, SilentKeyringChild) {
  if (!std::getenv("CVN_SECRET_SILENT_BUS_CHILD")) GTEST_SKIP() << "runs only as the child of SilentKeyring";
  testing::SilentBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  std::stop_source stop;
  auto store = SecretServiceStore::create(stop.get_token());
  std::vector<Result<void>> answers(3, Result<void>{});
  {
    std::vector<std::jthread> calls;
    calls.emplace_back([&] { answers[0] = store->set("acct:silent", "token"); });
    calls.emplace_back([&] {
      auto read = store->get("acct:silent");
      answers[1] = read ? Result<void>{} : fail(read.error());
    });
    calls.emplace_back([&] { answers[2] = store->remove("acct:silent"); });
    // The keyring has been reached and says nothing.
    ASSERT_TRUE(bus.accept_one());
    stop.request_stop();
  }
  for (const Result<void>& answer : answers) {
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), secret_call_stopped());
  }
  // Once stopped, a call does not reach for the keyring at all.
  const auto later = store->get("acct:silent");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), secret_call_stopped());
  if (!HasFailure()) _exit(42);
}

// Keyring calls that get no answer end when the store's stop token is stopped, each with the
// program's own reason rather than a keyring failure.
TEST(SecretServiceStore, SilentKeyring) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("CVN_SECRET_SILENT_BUS_CHILD", "1", 1);
    ::unsetenv("DISPLAY");
    execl("/proc/self/exe", "corvane_tests", "--gtest_filter=SecretServiceStore.SilentKeyringChild", nullptr);
    _exit(127);
  }
  const bool ended = testing::eventually([&] { return testing::process_ended(child); });
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(ended) << "the keyring calls were still waiting";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace corvane
