/*
 * Checks percent-encoding for forms and path segments, then the parsing and comparing of absolute
 * URLs. Both encoders run over one table, so a row shows where their rules part. The origin test
 * parses one base and holds links against it.
 */
#include "dizoz/url_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(UrlEncoders, FormAndPathSegmentKeepDifferentCharacters) {
  struct Case {
    std::string text;
    std::string form;
    std::string segment;
  };
  // The columns differ in two rows: a space becomes + in a form but %20 in a segment, and * stays
  // as it is only in a form. UTF-8 is escaped byte by byte, so C3 A9 gives %C3%A9.
  const std::vector<Case> cases = {
      {"page[size]", "page%5Bsize%5D", "page%5Bsize%5D"},
      {"north co", "north+co", "north%20co"},
      {"a~b", "a%7Eb", "a%7Eb"},
      {"my-org_1.x", "my-org_1.x", "my-org_1.x"},
      {"a*b", "a*b", "a%2Ab"},
      {"a/b?c&d=e+f%", "a%2Fb%3Fc%26d%3De%2Bf%25", "a%2Fb%3Fc%26d%3De%2Bf%25"},
      {"\xC3\xA9", "%C3%A9", "%C3%A9"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_urlencode(c.text), c.form) << c.text;
    EXPECT_EQ(encode_path_segment(c.text), c.segment) << c.text;
  }
  EXPECT_TRUE(is_unusable_slug(""));
  EXPECT_TRUE(is_unusable_slug("."));
  EXPECT_TRUE(is_unusable_slug(".."));
  EXPECT_FALSE(is_unusable_slug("..."));
  EXPECT_FALSE(is_unusable_slug(".a"));
}

TEST(SameOrigin, ComparesSchemeHostAndEffectivePort) {
  const auto base = parse_absolute_url("https://api.example.test/api");
  ASSERT_TRUE(base);
  EXPECT_EQ(base->effective_port, 443);
  EXPECT_EQ(base->path, "/api");
  // Port 443 written out equals the one https implies, so that link matches; path and query play
  // no part.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.example.test/api/orgs?page%5Bcursor%5D=2", true},
      {"https://api.example.test:443/other", true},
      {"http://api.example.test/api/orgs", false},
      {"https://api.example.test:8443/api/orgs", false},
      {"https://other.example.test/api/orgs", false},
      {"ftp://api.example.test/api", false},
  };
  for (const auto& [link, expected] : cases) {
    const auto parsed = parse_absolute_url(link);
    ASSERT_TRUE(parsed) << link;
    EXPECT_EQ(same_origin(*parsed, *base), expected) << link;
  }
  const auto plain = parse_absolute_url("http://h/");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->effective_port, 80);
  EXPECT_EQ(parse_absolute_url("ftp://h/")->effective_port, 21);
  // A scheme without a known default still parses, but leaves the port empty.
  EXPECT_EQ(parse_absolute_url("gopher://h/")->effective_port, std::nullopt);
}

TEST(ParseAbsoluteUrl, RefusesRelativeAndMalformedLinks) {
  // The first three lack a scheme, the fourth has no host and the last has a space in it.
  for (const std::string link : {"/api/orgs?page%5Bcursor%5D=2", "api/orgs", "?page=2", "https://", "https://a b/"}) {
    EXPECT_FALSE(parse_absolute_url(link)) << link;
  }
  const auto parsed = parse_absolute_url("https://127.0.0.1:8443/api/orgs/x/servers?a=1#f");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->path, "/api/orgs/x/servers");
  EXPECT_EQ(parsed->host, "127.0.0.1");
  EXPECT_EQ(parsed->effective_port, 8443);
}

}  // namespace
}  // namespace corvane
