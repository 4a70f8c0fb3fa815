/*
 * Checks which secret references pass validation and how the in-memory store behaves, including
 * that its lookups and removals accept a reference the validator rejects.
 */
#include "security/secrets.h"

#include <gtest/gtest.h>

#include <string>

#include "support/secret_store_checks.h"
#include "util/uuid.h"

namespace corvane {
namespace {

TEST(SecretRef, ValidationTable) {
  const std::string uuid_ref = "acct:" + new_uuid_string();
  // The prefix is 5 characters and the textual UUID 36, which makes 41.
  EXPECT_EQ(uuid_ref.size(), 41u);
  EXPECT_TRUE(validate_secret_ref(uuid_ref));
  EXPECT_TRUE(validate_secret_ref(std::string(80, 'a')));
  // 81 characters is one past the longest accepted length of 80. The empty text, an underscore, a
  // dot, a space and non-ASCII bytes must all give the same error.
  for (const std::string& bad : {std::string(), std::string(81, 'a'), std::string("acct_1"), std::string("acct.1"),
                                 std::string("acct 1"), std::string("acct:\xC3\xA9")}) {
    const auto result = validate_secret_ref(bad);
    ASSERT_FALSE(result) << bad;
    EXPECT_EQ(result.error(), AppError::validation("Invalid secret reference"));
  }
}

TEST(InMemorySecretStore, StoresReplacesAndForgets) {
  auto store = InMemorySecretStore::create();
  testing::exercise_secret_store(*store);
  EXPECT_EQ(store->backend_name(), "In-memory (demo/test only)");
  // Lookups and removals do not check the reference.
  EXPECT_EQ(store->get("bad ref").value(), std::nullopt);
  EXPECT_TRUE(store->remove("bad ref"));
}

}  // namespace
}  // namespace corvane
