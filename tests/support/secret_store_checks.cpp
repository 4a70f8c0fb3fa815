/*
 * Takes one store through a fixed sequence of checks under a newly made reference, so entries
 * already there do not interfere.
 */
#include "support/secret_store_checks.h"

#include <gtest/gtest.h>

#include <string>

#include "util/uuid.h"

namespace corvane::testing {

void exercise_secret_store(SecretStore& store) {
  const std::string ref = "acct:" + new_uuid_string();
  EXPECT_EQ(store.get(ref).value(), std::nullopt);
  ASSERT_TRUE(store.set(ref, "first token"));
  // The spaces and the tab check that a value comes back untrimmed.
  ASSERT_TRUE(store.set(ref, " second\ttoken "));
  EXPECT_EQ(store.get(ref).value(), std::optional<std::string>(" second\ttoken "));
  ASSERT_TRUE(store.remove(ref));
  EXPECT_EQ(store.get(ref).value(), std::nullopt);
  // Removing an absent reference must succeed too.
  EXPECT_TRUE(store.remove(ref));
  EXPECT_EQ(store.set("bad ref", "x").error().message, "Invalid secret reference");
}

}  // namespace corvane::testing
