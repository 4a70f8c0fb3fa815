#include "security/secrets.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/uuid.h"

namespace corvane {
namespace {

TEST(SecretRef, ValidationTable) {
  const std::string uuid_ref = "acct:" + new_uuid_string();
  EXPECT_EQ(uuid_ref.size(), 41u);
  EXPECT_TRUE(validate_secret_ref(uuid_ref));
  EXPECT_TRUE(validate_secret_ref(std::string(80, 'a')));
  for (const std::string& bad : {std::string(), std::string(81, 'a'), std::string("acct_1"), std::string("acct.1"),
                                 std::string("acct 1"), std::string("acct:\xC3\xA9")}) {
    const auto result = validate_secret_ref(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), AppError::validation("Invalid secret reference"));
  }
}

void exercise_store(SecretStore& store) {
  const std::string ref = "acct:" + new_uuid_string();
  EXPECT_EQ(store.get(ref).value(), std::nullopt);
  ASSERT_TRUE(store.set(ref, "first token"));
  ASSERT_TRUE(store.set(ref, " second\ttoken "));
  EXPECT_EQ(store.get(ref).value(), std::optional<std::string>(" second\ttoken "));
  ASSERT_TRUE(store.remove(ref));
  EXPECT_EQ(store.get(ref).value(), std::nullopt);
  EXPECT_TRUE(store.remove(ref));
  EXPECT_EQ(store.set("bad ref", "x").error().message, "Invalid secret reference");
}

TEST(InMemorySecretStore, StoresReplacesAndForgets) {
  auto store = InMemorySecretStore::create();
  exercise_store(*store);
  EXPECT_EQ(store->backend_name(), "In-memory (demo/test only)");
  // Lookups and removals do not check the reference.
  EXPECT_EQ(store->get("bad ref").value(), std::nullopt);
  EXPECT_TRUE(store->remove("bad ref"));
}

bool secret_service_expected() { return std::getenv("CVN_REQUIRE_SECRET_SERVICE") != nullptr; }

TEST(KeychainSecretStore, RealSecretServiceRoundTrip) {
  if (!secret_service_expected()) GTEST_SKIP() << "needs the test session of scripts/test-session";
  auto store = KeychainSecretStore::create();
  exercise_store(*store);
  EXPECT_FALSE(store->get("no_underscores").has_value());
  EXPECT_FALSE(store->remove("").has_value());
}

TEST(KeychainSecretStore, StoredBytesThatAreNotTextAreRefused) {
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
  auto store = KeychainSecretStore::create();
  const auto read = store->get(ref);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(),
            AppError::secret_store("The stored credential is not valid text. Replace the token for this account."));
  EXPECT_TRUE(store->remove(ref));
}

// Runs in a child process that has no session bus at all.
TEST(KeychainSecretStore, NoServiceChild) {
  if (!std::getenv("CVN_SECRET_NO_SERVICE_CHILD")) GTEST_SKIP() << "runs only as the child of NoServiceReachable";
  auto store = KeychainSecretStore::create();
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

TEST(KeychainSecretStore, NoServiceReachable) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("DISPLAY");
    ::setenv("CVN_SECRET_NO_SERVICE_CHILD", "1", 1);
    execl("/proc/self/exe", "corvane_tests", "--gtest_filter=KeychainSecretStore.NoServiceChild", nullptr);
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace corvane
