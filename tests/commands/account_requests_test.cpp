/*
 * Feeds JSON requests to the readers of the account commands and checks the fields of an accepted
 * request and the refusal of one with the wrong shape. A reader's result converts to true when it
 * holds a request and to false when it holds an error text, so a test asserts that before it looks
 * at the fields. The tests keep no state between them and share just one token constant, which
 * lets an error text be searched for the token.
 */
#include "commands/account_requests.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr const char* kSecret = "tok_secret_value_0123456789";

TEST(AccountRequests, AddRequestFlagsAndOptionalTexts) {
  // The key "other" is unknown to the reader and is passed over rather than refused. Absent
  // optional texts read as none, and the absent flag reads as false.
  const auto bare = read_add_account_request(Json{{"displayName", "Acme"}, {"token", kSecret}, {"other", 1}});
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(bare->display_name, "Acme");
  EXPECT_EQ(bare->token, kSecret);
  EXPECT_EQ(bare->color, std::nullopt);
  EXPECT_EQ(bare->icon, std::nullopt);
  EXPECT_FALSE(bare->allow_duplicate_identity);

  // A null icon reads the same as an absent one. The flag is stricter: absent is fine, but null is
  // refused below.
  const auto full = read_add_account_request(Json{{"displayName", "Acme"},
                                                  {"token", kSecret},
                                                  {"color", "#fff000"},
                                                  {"icon", nullptr},
                                                  {"allowDuplicateIdentity", true}});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->color, "#fff000");
  EXPECT_EQ(full->icon, std::nullopt);
  EXPECT_TRUE(full->allow_duplicate_identity);

  // Required texts that are absent, null or of another type, a flag that is not a boolean, a
  // numeric color, and requests that are not objects at all.
  const std::vector<Json> refused = {
      Json{{"token", kSecret}},
      Json{{"displayName", "Acme"}},
      Json{{"displayName", "Acme"}, {"token", nullptr}},
      Json{{"displayName", "Acme"}, {"token", 5}},
      Json{{"displayName", "Acme"}, {"token", kSecret}, {"allowDuplicateIdentity", nullptr}},
      Json{{"displayName", "Acme"}, {"token", kSecret}, {"allowDuplicateIdentity", "true"}},
      Json{{"displayName", "Acme"}, {"token", kSecret}, {"color", 7}},
      Json::array({"Acme", kSecret}),
      Json(kSecret),
  };
  for (const Json& request : refused) {
    const auto read = read_add_account_request(request);
    ASSERT_FALSE(read) << request.dump();
    // An error may describe the fault but must not repeat the token, not even when the whole
    // request is the token string.
    EXPECT_EQ(read.error().find(kSecret), std::string::npos) << read.error();
  }
}

TEST(AccountRequests, UpdateAndReplaceRequests) {
  const auto update = read_update_account_request(Json{{"id", "a"}, {"displayName", "B"}, {"color", nullptr}});
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ(update->id, "a");
  EXPECT_EQ(update->color, std::nullopt);
  EXPECT_FALSE(read_update_account_request(Json{{"displayName", "B"}}));
  EXPECT_FALSE(read_update_account_request(Json{{"id", "a"}}));

  const auto replace = read_replace_token_request(Json{{"id", "a"}, {"token", kSecret}});
  ASSERT_TRUE(replace) << replace.error();
  EXPECT_FALSE(replace->allow_identity_change);
  const auto allowed = read_replace_token_request(Json{{"id", "a"}, {"token", kSecret}, {"allowIdentityChange", true}});
  ASSERT_TRUE(allowed);
  EXPECT_TRUE(allowed->allow_identity_change);
  // A null flag is present but is no boolean, so it does not fall back to false, and the error has
  // to name the key.
  const auto null_flag =
      read_replace_token_request(Json{{"id", "a"}, {"token", kSecret}, {"allowIdentityChange", nullptr}});
  ASSERT_FALSE(null_flag);
  EXPECT_NE(null_flag.error().find("allowIdentityChange"), std::string::npos) << null_flag.error();
}

TEST(AccountRequests, RemoveRequestIsAnObjectOrAPair) {
  struct Case {
    Json request;
    std::optional<bool> delete_data;  // none when refused
  };
  // The pair is read by position, id first and flag second, with exactly two elements. The flag
  // has no default in either form, and the number 1 does not pass for true.
  const std::vector<Case> cases = {
      {Json{{"id", "a"}, {"deleteData", true}}, true},
      {Json{{"id", "a"}, {"deleteData", false}, {"extra", nullptr}}, false},
      {Json::array({"a", true}), true},
      {Json::array({"a", false}), false},
      {Json{{"id", "a"}}, std::nullopt},
      {Json{{"deleteData", true}}, std::nullopt},
      {Json{{"id", "a"}, {"deleteData", nullptr}}, std::nullopt},
      {Json{{"id", "a"}, {"deleteData", 1}}, std::nullopt},
      {Json::array({"a"}), std::nullopt},
      {Json::array({"a", true, true}), std::nullopt},
      {Json::array({true, "a"}), std::nullopt},
      {Json("a"), std::nullopt},
  };
  for (const Case& test : cases) {
    const auto read = read_remove_account_request(test.request);
    // This asks whether an answer is expected, not what it is: a case holding false still takes
    // the accepting branch.
    if (test.delete_data) {
      ASSERT_TRUE(read) << test.request.dump() << ": " << read.error();
      EXPECT_EQ(read->id, "a");
      EXPECT_EQ(read->delete_data, *test.delete_data);
    } else {
      EXPECT_FALSE(read) << test.request.dump();
    }
  }
}

}  // namespace
}  // namespace corvane
