/*
 * Runs the paging code and the four resource calls against a local fake of the Dizoz API, and
 * checks both what comes back and which requests went out. A test scripts answers for a path or
 * describes a world the fake serves from, fetches, then compares the recorded targets. One fake
 * serves the whole suite, so a reset must come before any step whose requests are counted. A
 * page's cursor or link decides the next request, and any fault ends the list with an error in
 * place of the items gathered so far.
 */
#include "dizoz/pagination.h"

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>

#include "dizoz/client.h"
#include "dizoz/resources.h"
#include "support/fake_dizoz.h"
#include "support/wait.h"

namespace corvane {
namespace {

using testing::FakeDizoz;

// The worlds set up here list this token as a user's. UnreadablePages also sends it back in a body
// to see it masked in the error.
constexpr std::string_view kToken = "tok-5d1e0c2b";

// Makes count items with consecutive ids, as text on the item and as a number in its attributes:
// numbered(50, 10) gives 50 to 59.
Json numbered(int from, int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i)
    items.push_back({{"id", std::to_string(from + i)}, {"attributes", {{"id", from + i}}}});
  return items;
}

// A null meta or links is left out of the document altogether. To send an explicit null, put it
// inside the object, as in {{"next_cursor", nullptr}}, or write the body with raw.
Json page(Json data, Json meta = nullptr, Json links = nullptr) {
  Json document = {{"data", std::move(data)}};
  if (!meta.is_null()) document["meta"] = std::move(meta);
  if (!links.is_null()) document["links"] = std::move(links);
  return {{"status", 200}, {"json", std::move(document)}};
}

// Sends the body exactly as written. Repeated keys and broken syntax need this, because a Json
// value cannot hold them.
Json raw(std::string body) { return {{"status", 200}, {"body", std::move(body)}}; }

class DizozPaging : public ::testing::Test {
 protected:
  // The fake lives for the whole suite, so its recorded requests would carry over from test to
  // test without the reset in SetUp.
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeDizoz>(); }
  static void TearDownTestSuite() { fake_.reset(); }
  void SetUp() override {
    // The reset comes first so that the world set next belongs to this test alone. The client is
    // created last and anew, so no connection is shared between tests.
    fake_->reset();
    fake_->set_world({{"users", {{std::string(kToken), {{"id", 7}}}}}});
    client_ = DizozClient::create_with(fake_->client_options(std::chrono::milliseconds(10))).value();
  }

  // Paths are given below the API base: "/orgs" is requested as "/api/orgs". The fake's script and
  // targets use the full form, so the two must not be mixed up.
  DizozResult<std::vector<DizozItem>> fetch(std::string_view path = "/orgs",
                                            std::vector<std::pair<std::string, std::string>> extra = {}) {
    return fetch_all_pages(*client_, kToken, path, extra);
  }
  // Gives path and query of each request in the order received, still percent-encoded, so the
  // tests can compare the exact encoding.
  static std::vector<std::string> targets() {
    std::vector<std::string> all;
    for (const auto& request : fake_->requests()) all.push_back(request["target"]);
    return all;
  }
  // Next links have to be absolute and on the fake's own origin; a bare path is refused as an
  // invalid link.
  std::string link(std::string_view path_and_query) const { return fake_->origin() + std::string(path_and_query); }

  static std::unique_ptr<FakeDizoz> fake_;
  std::shared_ptr<DizozClient> client_;
};

std::unique_ptr<FakeDizoz> DizozPaging::fake_;

TEST_F(DizozPaging, CursorPagesAreReadInOrder) {
  fake_->script("/api/orgs/north/sites", Json::array({page(numbered(0, 50), {{"next_cursor", "c2"}}),
                                                      page(numbered(50, 10), {{"next_cursor", nullptr}})}));
  const auto items = fetch("/orgs/north/sites", {{"include", "server"}});
  ASSERT_TRUE(items) << describe_dizoz_error(items.error());
  ASSERT_EQ(items->size(), 60u);
  EXPECT_EQ((*items)[59].value["id"], "59");
  // The cursor is added to the complete first query, so the page size and include are sent again
  // with each page. %5B and %5D are the encoded square brackets.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"/api/orgs/north/sites?page%5Bsize%5D=50&include=server",
                                      "/api/orgs/north/sites?page%5Bsize%5D=50&include=server&page%5Bcursor%5D=c2"}));
}

TEST_F(DizozPaging, CursorBeforeLinkAndLinksVerbatim) {
  // An empty cursor is none, so the link is followed as it is; a numeric cursor is its text.
  fake_->script(
      "/api/orgs",
      Json::array({page(numbered(0, 1), {{"next_cursor", ""}}, {{"next", link("/api/orgs?page%5Bsize%5D=50&x=a+b~")}}),
                   page(numbered(1, 1), {{"next_cursor", 12345}}),
                   // With a cursor, a foreign or broken link is never looked at.
                   page(numbered(2, 1), {{"next_cursor", "c3"}}, {{"next", "https://evil.test/"}}),
                   page(numbered(3, 1), {{"next_cursor", "c4"}}, {{"next", "::"}}), page(numbered(4, 1))}));
  const auto items = fetch();
  ASSERT_TRUE(items) << describe_dizoz_error(items.error());
  EXPECT_EQ(items->size(), 5u);
  // A link is followed for one step only. The second page's cursor 12345 is added to the original
  // query, so x=a+b~ from the link is gone again. The fifth page has neither cursor nor link and
  // ends the list.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/orgs?page%5Bsize%5D=50", "/api/orgs?page%5Bsize%5D=50&x=a+b~",
                                                 "/api/orgs?page%5Bsize%5D=50&page%5Bcursor%5D=12345",
                                                 "/api/orgs?page%5Bsize%5D=50&page%5Bcursor%5D=c3",
                                                 "/api/orgs?page%5Bsize%5D=50&page%5Bcursor%5D=c4"}));
}

TEST_F(DizozPaging, RefusedLinksAndRepeats) {
  const std::string port = std::to_string(fake_->port());
  struct Case {
    std::vector<Json> pages;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {{page(numbered(0, 2), nullptr, {{"next", "/api/orgs?page%5Bcursor%5D=2"}})}, "invalid next link"},
      {{page(numbered(0, 2), nullptr, {{"next", "http://127.0.0.1:" + port + "/api/orgs"}})},
       "pagination link points to a different host; refusing to follow"},
      {{page(numbered(0, 2), nullptr, {{"next", "https://localhost:" + port + "/api/orgs"}})},
       "pagination link points to a different host; refusing to follow"},
      {{page(numbered(0, 2), nullptr, {{"next", "https://127.0.0.1:8443/api/orgs"}})},
       "pagination link points to a different host; refusing to follow"},
      {{page(numbered(0, 2), {{"next_cursor", "c2"}}), page(numbered(2, 2), {{"next_cursor", "c3"}}),
        page(numbered(4, 2), {{"next_cursor", "c2"}})},
       "pagination cursor repeated"},
      // The first page's own URL is not among those followed: a link back to it is followed once.
      {{page(numbered(0, 1), nullptr, {{"next", link("/api/orgs?page%5Bsize%5D=50")}}),
        page(numbered(1, 1), nullptr, {{"next", link("/api/orgs?page%5Bsize%5D=50")}})},
       "pagination link repeated"},
      // Cursors and links share one seen set.
      {{page(numbered(0, 1), nullptr, {{"next", link("/api/orgs?a=1")}}),
        page(numbered(1, 1), {{"next_cursor", link("/api/orgs?a=1")}})},
       "pagination cursor repeated"},
      {{page(numbered(0, 1), {{"next_cursor", "c2"}}), {{"status", 401}}}, ""},
  };
  for (const auto& c : cases) {
    // Without this the request count below would include those of earlier cases.
    fake_->reset();
    fake_->script("/api/orgs", c.pages);
    const auto items = fetch();
    ASSERT_FALSE(items) << c.detail;
    // An empty detail marks the case where the second page answers 401, which is reported as
    // unauthorized and not as an unexpected page.
    if (c.detail.empty()) {
      EXPECT_EQ(items.error(), DizozError::unauthorized());
    } else {
      EXPECT_EQ(items.error(), DizozError::unexpected(c.detail));
    }
    // Each scripted page is asked for once and nothing follows the refusal. With the cursors c2,
    // c3, c2 the repeat shows only when the third page is read, so three requests are right.
    EXPECT_EQ(fake_->requests().size(), c.pages.size()) << c.detail;
  }
}

TEST_F(DizozPaging, UnreadablePages) {
  // Grows to exactly 300 characters, well past the length at which an error detail is cut.
  std::string long_text;
  while (long_text.size() < 300) long_text += "ab ";
  struct Case {
    std::string body;
    std::string detail;
  };
  // A detail is cut at 200 characters and then gets an ellipsis. The fixed start, up to and
  // including the opening quote, takes 22 of them, which leaves 178 for the text from the body.
  // The case with the token shows that body text is masked before it reaches the message.
  const std::vector<Case> cases = {
      {R"("just text")", "invalid type: string \"just text\", expected struct Page"},
      {"12", "invalid type: integer `12`, expected struct Page"},
      {"null", "invalid type: null, expected struct Page"},
      {R"({"data":null})", "invalid type: null, expected a sequence"},
      // A notice in place of a list is no empty page.
      {R"({"message":"Down for maintenance"})", "missing field `data`"},
      {R"({"meta":{"next_cursor":"c2"},"links":null})", "missing field `data`"},
      {R"({"data":{"id":1}})", "invalid type: map, expected a sequence"},
      {R"({"data":[],"data":[]})", "duplicate field `data`"},
      {R"({"data":[],"meta":{"next_cursor":"a","next_cursor":"b"}})", "duplicate field `next_cursor`"},
      {R"({"data":[],"links":"x"})", "invalid type: string \"x\", expected struct PageLinks"},
      {R"({"data":[],"meta":[]})", "invalid type: sequence, expected struct PageMeta"},
      {"\"" + std::string(kToken) + "\"", "invalid type: string \"[REDACTED]\", expected struct Page"},
      {"\"" + long_text + "\"", "invalid type: string \"" + long_text.substr(0, 200 - 22) + "…"},
  };
  for (const auto& c : cases) {
    // Each case sets the path's script again and no requests are counted, so no reset is needed in
    // between.
    fake_->script("/api/orgs", Json::array({raw(c.body)}));
    const auto items = fetch();
    EXPECT_EQ(items, dizoz_fail(DizozError::unexpected(c.detail))) << (items ? "ok" : items.error().detail);
  }
}

TEST_F(DizozPaging, WhatPagesMayLeaveOutOrAdd) {
  // The first page holds no items but has a cursor, so the list goes on: an empty page is not the
  // end. Its meta stands before data, which shows that member order does not matter.
  fake_->script("/api/orgs", Json::array({raw(R"({"meta":{"next_cursor":"2"},"links":null,"data":[]})"),
                                          raw(R"({"data":[1,"two",null,{"id":1,"id":2}],"included":[{"a":1,"a":1}],
                                                  "meta":null,"links":{"next":null}})")}));
  const auto items = fetch();
  ASSERT_TRUE(items) << describe_dizoz_error(items.error());
  ASSERT_EQ(items->size(), 4u);
  // Items of any kind are handed on as they are; judging them is left to the resource readers. The
  // repeated "a" under "included" does no harm, since that member is not read.
  EXPECT_EQ((*items)[0].value, 1);
  EXPECT_EQ((*items)[1].value, "two");
  EXPECT_TRUE((*items)[2].value.is_null());
  ASSERT_EQ((*items)[3].duplicates.size(), 1u);
  EXPECT_EQ((*items)[3].duplicates[0].key, "id");
  // The path is relative to the item, so a key repeated directly in the item has an empty path.
  EXPECT_TRUE((*items)[3].duplicates[0].object_path.empty());
}

// The next page's request may go out while a page is read, but only for a page that is sure to
// read: a fault anywhere in a page still stops the list with the page's own message before
// anything more is sent.
TEST_F(DizozPaging, NothingIsSentAfterAPageThatFailsToRead) {
  // Each page offers a usable-looking cursor as well as a fault, often with the cursor first. Code
  // that sent the next request as soon as it saw the cursor would fail here.
  const std::vector<std::string> faulty = {
      R"({"meta":{"next_cursor":"c2"},"data":[{"id":1},{"id":2,}]})",
      R"({"meta":{"next_cursor":"c2"},"data":[{"id":1,"attributes":{"name":"a\u00"}}]})",
      R"({"meta":{"next_cursor":"c2"},"data":[1],"data":[2]})",
      R"({"data":[{"size":1.5}],"meta":{"next_cursor":"c2"},"links":3})",
      R"({"links":{"next":"x"},"meta":{"next_cursor":"c2","next_cursor":"c3"},"data":[]})",
      R"({"meta":{"next_cursor":"c2"},"data":[]} {})",
  };
  for (const std::string& body : faulty) {
    // Reading the body by itself gives the expected message, so the test checks that fetching
    // passes on the same words.
    const auto alone = read_page_items(body, [](std::vector<DizozItem>&&) {});
    ASSERT_FALSE(alone) << body;
    fake_->reset();
    // A good second page is ready, so a request sent too early would be answered and would show up
    // in the count below.
    fake_->script("/api/orgs", Json::array({raw(body), page(numbered(1, 1))}));
    EXPECT_EQ(fetch(), dizoz_fail(DizozError::unexpected(alone.error()))) << body;
    EXPECT_EQ(fake_->requests().size(), 1u) << body;
  }

  // Pages that only the full reading takes (a fraction, an escaped key, a repeated key inside an
  // item) are read before the next request and lose nothing.
  fake_->reset();
  fake_->script("/api/orgs",
                Json::array({raw(R"({"meta":{"next_cursor":"c2"},"data":[{"id":"1","attributes":{"size":1.5}}]})"),
                             raw(R"({"links":{"next":")" + link("/api/orgs?p=3") +
                                 R"("},"data":[{"id":"2","attributes":{"n\u0061me":"x"}}]})"),
                             raw(R"({"data":[{"id":"3","id":"3"}],"meta":{"next_cursor":null}})")}));
  const auto items = fetch();
  ASSERT_TRUE(items) << describe_dizoz_error(items.error());
  ASSERT_EQ(items->size(), 3u);
  // The repeated id stays recorded with its item even though the page was read the slower way.
  EXPECT_EQ((*items)[2].duplicates.size(), 1u);
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/orgs?page%5Bsize%5D=50",
                                                 "/api/orgs?page%5Bsize%5D=50&page%5Bcursor%5D=c2", "/api/orgs?p=3"}));
}

// A request sent ahead that fails fails the list as it would have in turn.
TEST_F(DizozPaging, ARequestSentAheadFailsAsItWouldInTurn) {
  // The third answer is there to be left unused: the list must end at the 404, after two requests.
  // The 50 items of the first page are not returned as a partial list.
  fake_->script(
      "/api/orgs",
      Json::array({page(numbered(0, 50), {{"next_cursor", "c2"}}), {{"status", 404}}, page(numbered(50, 1))}));
  EXPECT_EQ(fetch(), dizoz_fail(DizozError::not_found("/api/orgs")));
  EXPECT_EQ(fake_->requests().size(), 2u);
}

// A stop while the next page is on its way abandons it at once, with the answer a request sent
// after the stop gets; the connections stay usable.
TEST_F(DizozPaging, AStopAbandonsTheRequestSentAhead) {
  // The second answer is held back until the test releases it, which keeps that request under way
  // for as long as needed.
  fake_->script("/api/orgs",
                Json::array({page(numbered(0, 2), {{"next_cursor", "c2"}}),
                             {{"status", 200}, {"hold", "paging-stop"}, {"json", {{"data", numbered(2, 2)}}}}}));
  std::stop_source stop;
  int pages_read = 0;
  const auto read = for_each_page_text(*client_, kToken, "/orgs", {}, stop.get_token(), [&](std::string_view text) {
    ++pages_read;
    // The page that follows is already asked for (it is held), then the stop comes.
    EXPECT_TRUE(testing::eventually([] { return fake_->requests().size() == 2; }));
    // The stop must come after the second request has been recorded; otherwise it would only
    // prevent the sending and not test the abandoning. The page itself then reads well, so the
    // error can come only from the abandoned request.
    stop.request_stop();
    return read_page_items(text, [](std::vector<DizozItem>&&) {});
  });
  // The call has already returned at this point, so it cannot have waited for the held answer.
  fake_->release("paging-stop");
  EXPECT_EQ(pages_read, 1);
  EXPECT_EQ(read, dizoz_fail(DizozError::network("request failed")));

  // The same client is used again, so a connection left in a bad state by the abandoned request
  // would show here.
  fake_->reset();
  fake_->script("/api/orgs", Json::array({page(numbered(0, 1), {{"next_cursor", "c2"}}), page(numbered(1, 1))}));
  const auto again = fetch();
  ASSERT_TRUE(again) << describe_dizoz_error(again.error());
  EXPECT_EQ(again->size(), 2u);
}

TEST_F(DizozPaging, FiveHundredPagesAtMost) {
  // At 50 items a page, 25,000 items fill exactly 500 pages, while one more item needs page 501.
  for (const auto& [count, ok] : {std::pair{500 * 50, true}, std::pair{500 * 50 + 1, false}}) {
    fake_->reset();
    fake_->set_world({{"users", {{std::string(kToken), {{"id", 7}}}}}, {"servers", {{"big", numbered(0, count)}}}});
    const auto items = fetch("/orgs/big/servers");
    // Both runs send 500 requests. The limit acts before page 501 is asked for, and the longer
    // list then fails as a whole instead of being returned cut short.
    EXPECT_EQ(fake_->requests().size(), 500u);
    if (ok) {
      ASSERT_TRUE(items) << describe_dizoz_error(items.error());
      EXPECT_EQ(items->size(), 25'000u);
    } else {
      EXPECT_EQ(items, dizoz_fail(DizozError::unexpected("more than 500 pages; aborting")));
    }
  }
}

TEST_F(DizozPaging, TheFourResourcesFromTheWorld) {
  // The server's id is text and the tag's id a number, the reverse of what the records hold: they
  // come out as the number 3 and the text "9".
  const Json server_item = {{"id", "3"},
                            {"attributes", {{"name", "web"}, {"ip_address", "10.0.0.3"}}},
                            {"relationships", {{"tags", {{"data", {{{"id", 9}}}}}}}}};
  fake_->set_world({
      {"users", {{std::string(kToken), {{"id", 42}, {"name", "Ann"}, {"email", "ann@example.test"}}}}},
      {"paging", "link"},
      {"orgs",
       {{{"id", 1}, {"attributes", {{"slug", "north co"}, {"name", "North"}}}},
        {{"id", 2}, {"attributes", {{"slug", ".."}}}},
        {{"id", 3}, {"attributes", {{"slug", "south"}}}}}},
      {"servers", {{"north co", {server_item, {{"id", "x"}}}}}},
      {"sites",
       {{"north co",
         {{{"attributes", {{"name", "shop"}, {"aliases", {"a.test"}}}},
           {"relationships", {{"server", {{"data", {{"id", 3}}}}}}}}}}}},
  });
  const DizozApi& api = *client_;
  EXPECT_EQ(api.current_user(kToken, {}), (DizozUser{"42", "Ann", "ann@example.test"}));

  const auto organizations = api.organizations(kToken, {});
  ASSERT_TRUE(organizations) << describe_dizoz_error(organizations.error());
  // The organization with the slug ".." is left out, and the one without a name takes its slug
  // "south" as its name.
  ASSERT_EQ(organizations->organizations, (std::vector<DizozOrganization>{{"north co", "North"}, {"south", "south"}}));

  const auto servers = api.servers(kToken, organizations->organizations[0], {});
  ASSERT_TRUE(servers) << describe_dizoz_error(servers.error());
  ASSERT_EQ(servers->servers.size(), 1u);
  // The item without a usable id is counted, not silently lost.
  EXPECT_EQ(servers->unreadable, 1u);
  EXPECT_EQ(servers->servers[0].dizoz_server_id, 3);
  // The record carries the organization's display name, while the request path is built from its
  // slug.
  EXPECT_EQ(servers->servers[0].organization_name, "North");
  EXPECT_EQ(servers->servers[0].tags, std::vector<std::string>{"9"});

  const auto sites = api.sites(kToken, organizations->organizations[0], {});
  ASSERT_TRUE(sites) << describe_dizoz_error(sites.error());
  EXPECT_EQ(*sites, (std::vector<DizozSite>{{3, "shop", std::nullopt, {"a.test"}}}));
  // The world has no servers for south, so the fake answers 404. The error names the path without
  // the query.
  EXPECT_EQ(api.servers(kToken, organizations->organizations[1], {}),
            dizoz_fail(DizozError::not_found("/api/orgs/south/servers")));

  const std::vector<std::string> paths = [] {
    std::vector<std::string> all;
    for (const auto& target : targets()) all.push_back(target);
    return all;
  }();
  // One request for each call. Sites ask for include=server, and a site's server id is read from
  // that relationship.
  EXPECT_EQ(paths, (std::vector<std::string>{"/api/me", "/api/orgs?page%5Bsize%5D=50",
                                             "/api/orgs/north%20co/servers?page%5Bsize%5D=50",
                                             "/api/orgs/north%20co/sites?page%5Bsize%5D=50&include=server",
                                             "/api/orgs/south/servers?page%5Bsize%5D=50"}));

  // A slug that the HTTP stack would fold into the path around it is never requested.
  fake_->reset();
  // Such a slug gives an empty list, not an error, so one odd organization does not spoil a run
  // over all of them.
  EXPECT_EQ(api.servers(kToken, DizozOrganization{"..", ".."}, {}), DizozServerList{});
  EXPECT_EQ(api.sites(kToken, DizozOrganization{".", "."}, {}), std::vector<DizozSite>{});
  // This has to be checked before the next call, which does send a request.
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_EQ(api.current_user("wrong-token", {}), dizoz_fail(DizozError::unauthorized()));

  // A member given twice makes only its item unreadable.
  fake_->script("/api/orgs", Json::array({raw(R"({"data":[{"attributes":{"slug":"a"}},
      {"attributes":{"slug":"b","slug":"c"}},{"attributes":{"slug":"d"},"attributes":{"slug":"e"}},"x",
      {"attributes":{"slug":"f"}}]})")}));
  // Of five items, a and f are kept. The repeated slug, the repeated attributes and the bare "x"
  // make up the 3 unreadable ones.
  EXPECT_EQ(api.organizations(kToken, {}), (DizozOrganizationList{{{"a", "a"}, {"f", "f"}}, 3}));
}

TEST_F(DizozPaging, EscapedSlugsGoOutAsEncoded) {
  // The URL parser would write "%7e" and fold dots; the request carries the encoder's own text.
  fake_->set_world({{"users", {{std::string(kToken), {{"id", 7}}}}},
                    {"servers", {{"a~b", Json::array()}, {"x y~", Json::array()}}},
                    {"sites", {{"a~b", Json::array()}}}});
  const DizozApi& api = *client_;
  // The world is keyed by the plain slug, so an empty list instead of a not-found error shows that
  // the fake decoded the path back to "a~b".
  EXPECT_EQ(api.servers(kToken, DizozOrganization{"a~b", "A"}, {}), DizozServerList{});
  EXPECT_EQ(api.sites(kToken, DizozOrganization{"a~b", "A"}, {}), std::vector<DizozSite>{});
  EXPECT_EQ(api.servers(kToken, DizozOrganization{"x y~", "X"}, {}), DizozServerList{});
  // The tilde goes out as %7E with capital hex digits, and a space in the path as %20, not as a
  // plus sign.
  EXPECT_EQ(targets(), (std::vector<std::string>{"/api/orgs/a%7Eb/servers?page%5Bsize%5D=50",
                                                 "/api/orgs/a%7Eb/sites?page%5Bsize%5D=50&include=server",
                                                 "/api/orgs/x%20y%7E/servers?page%5Bsize%5D=50"}));
}

}  // namespace
}  // namespace corvane
