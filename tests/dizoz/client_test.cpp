#include "dizoz/client.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

DizozClientOptions options_for(std::string base_url) {
  DizozClientOptions options;
  options.base_url = std::move(base_url);
  return options;
}

TEST(DizozClient, ConstructionChecksTheBaseUrl) {
  const auto real = DizozClient::create();
  ASSERT_TRUE(real) << real.error().message;
  EXPECT_EQ((*real)->retry_base_delay(), std::chrono::milliseconds(500));
  EXPECT_EQ(DizozClient::kUserAgent, "Corvane/0.1.8");

  const auto plain = DizozClient::create_with(options_for("http://127.0.0.1:8080/api"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), AppError::internal("Dizoz API must use HTTPS."));

  const auto broken = DizozClient::create_with(options_for("not a url"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::internal);
  EXPECT_TRUE(broken.error().message.starts_with("Invalid Dizoz base URL: ")) << broken.error().message;
}

TEST(DizozClient, RequestUrlReplacesOnlyThePath) {
  auto options = options_for("https://127.0.0.1:8443/api/");
  options.ca_file = "/tmp/ca.pem";
  const auto client = DizozClient::create_with(options).value();
  EXPECT_EQ(client->request_url("/orgs"), "https://127.0.0.1:8443/api/orgs");
  EXPECT_EQ(client->request_url("/me"), "https://127.0.0.1:8443/api/me");
  EXPECT_EQ(client->ca_file(), std::optional<std::string>("/tmp/ca.pem"));
}

}  // namespace
}  // namespace corvane
