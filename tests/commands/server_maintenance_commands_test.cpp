#include "commands/server_maintenance_commands.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane {
namespace {

constexpr std::string_view kRefused = "Only https://dizoz.com links can be opened.";
constexpr std::string_view kInvalid = "Invalid URL.";

TEST(DizozLink, OpensOnlyTheCheckedAddressOfTheWebHost) {
  struct Case {
    std::string url;
    std::string expected;  // the opened text, or the refusal's message
  };
  const std::vector<Case> cases = {
      {"https://dizoz.com", "https://dizoz.com/"},
      {"https://dizoz.com/servers/12?tab=sites#top", "https://dizoz.com/servers/12?tab=sites#top"},
      {" \t https://dizoz.com/a\n ", "https://dizoz.com/a"},
      {"https://diz\noz.com/a", "https://dizoz.com/a"},
      {"HTTPS://DIZOZ.COM/Path", "https://dizoz.com/Path"},
      {"https://dizoz.com:443/x", "https://dizoz.com/x"},
      {"https://dizoz.com:0443/x", "https://dizoz.com/x"},
      {"https://dizoz.com:8443/x", "https://dizoz.com:8443/x"},
      {"https:dizoz.com/x", "https://dizoz.com/x"},
      {"https:\\\\dizoz.com\\a\\b", "https://dizoz.com/a/b"},
      {"https://dizoz.com/a/../b/./c/%2E%2e/d", "https://dizoz.com/b/d"},
      {"https://dizoz.com/a b\"<>`{}", "https://dizoz.com/a%20b%22%3C%3E%60%7B%7D"},
      {"https://dizoz.com/caf\xc3\xa9?q=a b'&r=\xc3\xa9#f g`",
       "https://dizoz.com/caf%C3%A9?q=a%20b%27&r=%C3%A9#f%20g%60"},
      {"https://dizoz.com/?", "https://dizoz.com/?"},
      // User information is passed on, with its delimiters escaped; the host after the last "@" is the one checked.
      {"https://user:pa ss@dizoz.com/", "https://user:pa%20ss@dizoz.com/"},
      {"https://evil.example@dizoz.com/", "https://evil.example@dizoz.com/"},
      {"https://a@b:c@dizoz.com/", "https://a%40b:c@dizoz.com/"},
      {"https://@dizoz.com/", "https://dizoz.com/"},
      // Anything that does not lead to the web host over https.
      {"http://dizoz.com/", std::string(kRefused)},
      {"ftp://dizoz.com/", std::string(kRefused)},
      {"javascript:alert(1)", std::string(kRefused)},
      {"https://dizoz.com.evil.example/", std::string(kRefused)},
      {"https://evildizoz.com/", std::string(kRefused)},
      {"https://app.dizoz.com/", std::string(kRefused)},
      {"https://dizoz.co/", std::string(kRefused)},
      {"https://dizoz.com./", std::string(kRefused)},
      {"https://evil.example\\@dizoz.com/", std::string(kRefused)},
      {"https://evil.example/@dizoz.com/", std::string(kRefused)},
      {"https://evil.example?@dizoz.com/", std::string(kRefused)},
      {"https://evil.example#@dizoz.com/", std::string(kRefused)},
      {"https://dizoz.com@evil.example/", std::string(kRefused)},
      {"https://dizoz%2ecom/", std::string(kRefused)},
      {"https://dizo%7a.com/", std::string(kRefused)},
      {"https://diz\xc3\xb6z.com/", std::string(kRefused)},
      {"https://[::1]/", std::string(kRefused)},
      {"https://127.0.0.1/", std::string(kRefused)},
      {"https://0x7f.1/", std::string(kRefused)},
      // Not an address at all.
      {"not a url", std::string(kInvalid)},
      {"", std::string(kInvalid)},
      {"dizoz.com/servers", std::string(kInvalid)},
      {"//dizoz.com/", std::string(kInvalid)},
      {"1https://dizoz.com/", std::string(kInvalid)},
      {"https://", std::string(kInvalid)},
      {"https:///", std::string(kInvalid)},
      {"https://:443/", std::string(kInvalid)},
      {"https://user@/", std::string(kInvalid)},
      {"https://dizoz.com:99999/", std::string(kInvalid)},
      {"https://dizoz.com:12a/", std::string(kInvalid)},
      {"https://dizoz.com:443:443/", std::string(kInvalid)},
      {"https://dizo z.com/", std::string(kInvalid)},
      {"https://dizoz.com|evil/", std::string(kInvalid)},
      {"https://[::1/", std::string(kInvalid)},
  };
  for (const auto& c : cases) {
    const auto checked = checked_dizoz_link(c.url);
    if (checked) {
      EXPECT_EQ(*checked, c.expected) << c.url;
    } else {
      EXPECT_EQ(checked.error().message, c.expected) << c.url;
      EXPECT_EQ(checked.error().kind, ErrorKind::validation) << c.url;
    }
  }
}

// Records what it was asked to open and fails or succeeds as told.
class RecordingShell : public Shell {
 public:
  explicit RecordingShell(std::optional<std::string> failure) : failure_(std::move(failure)) {}
  std::expected<void, std::string> emit_event(std::string_view, std::string) override { return {}; }
  std::expected<void, std::string> open_link(std::string_view url) override {
    opened.emplace_back(url);
    if (failure_) return std::unexpected(*failure_);
    return {};
  }
  std::vector<std::string> opened;

 private:
  std::optional<std::string> failure_;
};

CommandReply open_link(const std::shared_ptr<AppHandle>& app, const Json& args) {
  return open_dizoz_link_command(CommandArgs(app, "open_dizoz_link", args));
}

TEST(OpenDizozLink, AnswersWithoutTheApplicationStateAndReportsTheOpenersFailure) {
  const auto failing = std::make_shared<RecordingShell>("no default browser is set");
  const auto app = std::make_shared<AppHandle>(failing);  // no state registered
  const CommandReply reply = open_link(app, {{"url", "https://DIZOZ.com/x"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.json, R"({"kind":"internal","message":"Could not open browser: no default browser is set"})");
  EXPECT_EQ(failing->opened, std::vector<std::string>{"https://dizoz.com/x"});

  const auto working = std::make_shared<RecordingShell>(std::nullopt);
  const auto app2 = std::make_shared<AppHandle>(working);
  EXPECT_EQ(open_link(app2, {{"url", "https://dizoz.com"}}).json, "null");
  const CommandReply refused = open_link(app2, {{"url", "https://evil.example\\@dizoz.com/"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"({"kind":"validation","message":"Only https://dizoz.com links can be opened."})");
  EXPECT_EQ(open_link(app2, {{"url", 7}}).json,
            "\"invalid args `url` for command `open_dizoz_link`: invalid type: integer, expected a string\"");
  EXPECT_EQ(working->opened, std::vector<std::string>{"https://dizoz.com/"}) << "a refused link never reaches it";
}

}  // namespace
}  // namespace corvane
