#include "security/navigation.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace corvane {
namespace {

constexpr const char* kTarget = "corvane_lib::security::navigation";

struct NavigationCase {
  std::string address;
  bool allowed;
};

TEST(NavigationGuard, AllowsOnlyTheProgramsOwnOrigin) {
  const std::vector<NavigationCase> cases = {
      {"corvane://localhost/", true},
      {"corvane://localhost/index.html#/servers?tab=health", true},
      {"corvane://localhost:8080/assets/index.js", true},
      // Any local process can serve these: WebKitGTK resolves every *.localhost name to 127.0.0.1.
      {"http://corvane.localhost/", false},
      {"http://corvane.localhost:4711/", false},
      {"https://corvane.localhost/index.html", false},
      {"http://ipc.localhost/", false},
      {"http://ipc.localhost:4711/any/path?q=1", false},
      {"https://asset.localhost/x", false},
      {"HTTPS://IPC.LOCALHOST/", false},
      {"https://user:pw@ipc.localhost/", false},
      // Schemes the program never serves.
      {"asset://localhost/some/file.png", false},
      {"ipc://localhost/get_settings", false},
      {"http://localhost/", false},
      {"https://localhost:1420/", false},
      {"http://127.0.0.1/", false},
      {"asset://asset.localhost/x", false},
      {"ipc://LOCALHOST/", false},
      {"corvane://LOCALHOST/", false},
      {"corvane://evil.example/", false},
      {"corvane://localhost.evil.example/", false},
      {"corvane://localhost@evil.example/", false},
      {"corvane:///index.html", false},
      {"corvane:index.html", false},
      {"https://dizoz.example/servers/1", false},
      {"https://ipc.localhost.evil.example/", false},
      {"https://ipc.localhost@evil.example/", false},
      {"http://other.localhost/", false},
      {"ftp://ipc.localhost/", false},
      {"file:///etc/passwd", false},
      {"data:text/html,<p>hi</p>", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"javascript:alert(1)", false},
      {"not an address", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_app_navigation(parse_navigation_url(c.address)), c.allowed) << c.address;
    // The bridge's check of the page a message comes from follows the same rule.
    EXPECT_EQ(is_app_page(c.address), c.allowed) << c.address;
  }
}

TEST(NavigationGuard, ParserLowerCasesSchemeAlwaysAndHostOnlyForWebSchemes) {
  const NavigationUrl web = parse_navigation_url("HTTPS://IPC.LocalHost:9/");
  EXPECT_EQ(web.scheme, "https");
  EXPECT_EQ(web.host, "ipc.localhost");
  const NavigationUrl ipc = parse_navigation_url("IPC://LocalHost/");
  EXPECT_EQ(ipc.scheme, "ipc");
  EXPECT_EQ(ipc.host, "LocalHost");
  EXPECT_FALSE(parse_navigation_url("data:text/plain,x").host);
}

TEST(NavigationGuard, AllowedNavigationLogsSchemeAndHostAtDebug) {
  testing::LogCapture capture;
  ASSERT_TRUE(is_app_navigation(parse_navigation_url("corvane://localhost/index.html")));
  const auto records = capture.find(kTarget, "allowed app navigation");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::debug);
  ASSERT_EQ(records[0].fields.size(), 2u);
  EXPECT_EQ(records[0].fields[0].name, "scheme");
  EXPECT_EQ(records[0].fields[0].value, "corvane");
  EXPECT_EQ(records[0].fields[1].name, "host");
  EXPECT_EQ(records[0].fields[1].value, "localhost");
  EXPECT_TRUE(capture.find(kTarget, "blocked navigation away from the app").empty());
}

TEST(NavigationGuard, RefusedNavigationLogsOnlyTheSchemeAtWarn) {
  testing::LogCapture capture;
  ASSERT_FALSE(is_app_navigation(parse_navigation_url("https://secret-host.example/path?token=abc")));
  const auto records = capture.find(kTarget, "blocked navigation away from the app");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::warn);
  ASSERT_EQ(records[0].fields.size(), 1u);
  EXPECT_EQ(records[0].fields[0].name, "scheme");
  EXPECT_EQ(records[0].fields[0].value, "https");
  EXPECT_EQ(capture.records().size(), 1u);
}

}  // namespace
}  // namespace corvane
