/*
 * Calls command dispatch directly on an AppHandle over a NullShell, with no driver process, and
 * checks what comes back. Dispatch returns whether the name was accepted, while the result arrives
 * through a callback, so tests wait on a future or on the handle before judging replies. The
 * argument readers are tested apart from dispatch, on a CommandArgs built from parsed JSON.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <new>
#include <vector>

#include "commands/command_args.h"
#include "support/null_shell.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::NullShell;

// Turns the callback into a blocking call. An unaccepted name returns early, because its callback
// would never fill the promise; an accepted command that never replied would block in get() with
// no time limit.
CommandReply call(const std::shared_ptr<AppHandle>& app, std::string_view name, std::string args) {
  std::promise<CommandReply> settled;
  auto answer = settled.get_future();
  const bool started =
      dispatch_command(app, name, std::move(args), [&](CommandReply reply) { settled.set_value(reply); });
  if (!started) return {false, "not started"};
  return answer.get();
}

TEST(Dispatcher, NamesAreExactAndCaseSensitive) {
  auto app = std::make_shared<AppHandle>(std::make_shared<NullShell>());
  // Near misses of a real name: wrong case, a trailing space, camel case, a bare prefix, then an
  // empty and a 40-character name.
  const std::vector<std::string> names = {"Get_settings",      "get_settings ", "getSettings", "get", "",
                                          std::string(40, 'x')};
  for (const auto& name : names) {
    bool replied = false;
    EXPECT_FALSE(dispatch_command(app, name, "{}", [&](CommandReply) { replied = true; })) << name;
    EXPECT_FALSE(replied);
  }
  EXPECT_EQ(command_not_found_message("Get_settings"), "Command Get_settings not found");
}

TEST(Dispatcher, StateNotRegisteredIsAPlainString) {
  auto app = std::make_shared<AppHandle>(std::make_shared<NullShell>());
  for (const std::string name : {"get_app_info", "sync_account", "sync_all_accounts"}) {
    const CommandReply reply = call(app, name, "{}");
    EXPECT_FALSE(reply.ok);
    // The error is a bare JSON string, quotes included, not an object with kind and message as in
    // the last test.
    EXPECT_EQ(reply.json, "\"state not registered for field `state` on command `" + name +
                              "`; the application has not finished starting\"");
  }
  EXPECT_TRUE(app->wait_for_all_commands(std::chrono::steady_clock::now() + testing::kHangLimit));
}

TEST(CommandArgs, ReadersAndTheirPlainErrors) {
  auto app = std::make_shared<AppHandle>(std::make_shared<NullShell>());
  const CommandArgs args(
      app, "list_health_runs",
      Json::parse(R"({"limit":2.5,"n":7,"s":"x","l":["a",1],"b":true,"z":null,"big":18446744073709551615,"q":"5"})"));
  EXPECT_EQ(args.optional_integer("limit").error(),
            "invalid args `limit` for command `list_health_runs`: invalid type: floating point number, expected an "
            "i64 integer or null");
  // 18446744073709551615 is 2^64 - 1, beyond the i64 maximum of 9223372036854775807, so it is an
  // error instead of wrapping to -1.
  EXPECT_FALSE(args.optional_integer("big"));
  EXPECT_FALSE(args.optional_integer("q"));
  EXPECT_EQ(args.optional_integer("n").value(), std::optional<std::int64_t>(7));
  EXPECT_EQ(args.optional_integer("absent").value(), std::nullopt);
  EXPECT_EQ(args.optional_integer("z").value(), std::nullopt);
  EXPECT_EQ(args.text("serverId").error(),
            "invalid args `serverId` for command `list_health_runs`: missing required key");
  EXPECT_FALSE(args.text("n"));
  // Null is an error for a required text, yet reads as nullopt through optional_text.
  EXPECT_FALSE(args.text("z"));
  EXPECT_EQ(args.text("s").value(), "x");
  // One element that is not a string, the 1 after "a", fails the whole list.
  EXPECT_FALSE(args.text_list("l"));
  EXPECT_EQ(args.optional_bool("b").value(), std::optional<bool>(true));
  EXPECT_FALSE(args.optional_bool("s"));
  EXPECT_EQ(args.optional_text("z").value(), std::nullopt);
}

// A reply that cannot be sent (memory ran out while it was made) is sent once more as the
// failure; nothing is sent a third time.
TEST(Dispatcher, AReplyThatThrowsIsAnsweredWithTheFailure) {
  auto app = std::make_shared<AppHandle>(std::make_shared<NullShell>());
  std::mutex mutex;
  std::vector<CommandReply> offered;
  ASSERT_TRUE(dispatch_command(app, "get_app_info", "{}", [&](CommandReply reply) {
    std::lock_guard lock(mutex);
    // Recorded before the throw, so the failed first offer counts towards the two expected.
    offered.push_back(reply);
    if (offered.size() == 1) throw std::bad_alloc();
  }));
  EXPECT_TRUE(app->wait_for_all_commands(std::chrono::steady_clock::now() + testing::kHangLimit));
  std::lock_guard lock(mutex);
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[1].ok, false);
  EXPECT_EQ(offered[1].json, R"({"kind":"internal","message":"Background task failed: std::bad_alloc"})");
}

}  // namespace
}  // namespace corvane
