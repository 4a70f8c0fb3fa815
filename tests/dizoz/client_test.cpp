/*
 * Checks the Dizoz client, first its URL and error texts without a network, then real requests to
 * a fake server on loopback. The request tests script what a path answers, make a call through
 * get() or the client's own methods, and compare the value or DizozError. They then count the
 * logged requests, which shows whether the client retried: 429, 503 and timeouts are tried four
 * times in all, while other statuses, broken bodies and dropped connections end the call at once.
 */
#include "dizoz/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "app/app_handle.h"
#include "app/app_state.h"
#include "app/run_events.h"
#include "support/fake_dizoz.h"
#include "support/wait.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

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
  // The default first retry wait; the request tests replace it with a few milliseconds to stay
  // quick.
  EXPECT_EQ((*real)->retry_base_delay(), std::chrono::milliseconds(500));
  EXPECT_EQ(DizozClient::kUserAgent, "Corvane/0.1.8");

  // HTTPS is required even for a loopback address, which is why the fake has to serve TLS with a
  // certificate of its own.
  const auto plain = DizozClient::create_with(options_for("http://127.0.0.1:8080/api"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), AppError::internal("Dizoz API must use HTTPS."));

  const auto broken = DizozClient::create_with(options_for("not a url"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::internal);
  // Only the prefix is compared, because the rest is the URL parser's own wording.
  EXPECT_TRUE(broken.error().message.starts_with("Invalid Dizoz base URL: ")) << broken.error().message;
}

TEST(DizozClient, RequestUrlReplacesOnlyThePath) {
  auto options = options_for("https://127.0.0.1:8443/api/");
  options.ca_file = "/tmp/ca.pem";
  const auto client = DizozClient::create_with(options).value();
  // The slash that ends the base path is dropped, so "/api/" and "/orgs" join as "/api/orgs"
  // without a double slash.
  EXPECT_EQ(client->request_url("/orgs"), "https://127.0.0.1:8443/api/orgs");
  EXPECT_EQ(client->request_url("/me"), "https://127.0.0.1:8443/api/me");
  EXPECT_EQ(client->ca_file(), std::optional<std::string>("/tmp/ca.pem"));
}

TEST(DizozError, TextsAndKinds) {
  struct Case {
    DizozError error;
    std::string text;
    ErrorKind kind;
  };
  // 401 and 403 both map to dizoz_auth although their texts differ. The 404, 503 and unexpected
  // cases share dizoz_api, so only the text tells those apart.
  const std::vector<Case> cases = {
      {DizozError::unauthorized(), "Dizoz rejected the API token (401). It may be invalid, expired or revoked.",
       ErrorKind::dizoz_auth},
      {DizozError::forbidden(),
       "The token is valid but lacks permission for this request (403). Ensure the token has the server:view, "
       "organization:view and user:view scopes.",
       ErrorKind::dizoz_auth},
      {DizozError::not_found("/api/orgs/x/servers"), "Dizoz returned 404 for /api/orgs/x/servers.",
       ErrorKind::dizoz_api},
      {DizozError::rate_limited(), "Dizoz rate limit reached; retried without success. Wait a minute and sync again.",
       ErrorKind::dizoz_rate_limited},
      {DizozError::unavailable(503), "Dizoz is unavailable or in maintenance (HTTP 503).", ErrorKind::dizoz_api},
      {DizozError::network("request timed out"), "Network error talking to Dizoz: request timed out",
       ErrorKind::network},
      {DizozError::unexpected("HTTP 418"), "Unexpected Dizoz response: HTTP 418", ErrorKind::dizoz_api},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_dizoz_error(c.error), c.text);
    EXPECT_EQ(dizoz_error_to_app_error(c.error), (AppError{c.kind, c.text}));
  }
}

using std::chrono::milliseconds;
using testing::FakeDizoz;

constexpr std::string_view kClientToken = "tok-3f9a8c7e";

// One fake for the whole suite (it takes a moment to start); every test starts from a clean log.
class DizozRequests : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = std::make_unique<FakeDizoz>(); }
  static void TearDownTestSuite() { fake_.reset(); }
  void SetUp() override {
    fake_->reset();
    fake_->set_world({{"users", {{std::string(kClientToken), {{"id", 42}, {"name", "Ann"}}}}}});
  }

  // unit is the wait before the first retry, and the later waits are multiples of it. total is the
  // time limit for a request.
  static std::shared_ptr<DizozClient> client(milliseconds unit = milliseconds(20),
                                             milliseconds total = milliseconds(30'000)) {
    auto options = fake_->client_options(unit);
    options.total_timeout = total;
    return DizozClient::create_with(options).value();
  }
  static std::string url(std::string_view path_and_query) { return fake_->base_url() + std::string(path_and_query); }
  // Passes no stop token and returns only the JSON value of the document. The error is wrapped
  // again because the two result types differ.
  static DizozResult<Json> get(const DizozClient& client, std::string_view path_and_query,
                               std::string_view token = kClientToken) {
    auto document = client.get_dizoz_json(client.base_url() + std::string(path_and_query), token);
    if (!document) return dizoz_fail(document.error());
    return std::move(document->value);
  }
  static Json answer(int status, Json extra = Json::object()) {
    extra["status"] = status;
    return extra;
  }
  // The times are in seconds, so callers that compare milliseconds multiply by 1000.
  static std::vector<double> request_times() {
    std::vector<double> times;
    for (const auto& request : fake_->requests()) times.push_back(request["t"].get<double>());
    return times;
  }

  static std::unique_ptr<FakeDizoz> fake_;
};

std::unique_ptr<FakeDizoz> DizozRequests::fake_;

TEST_F(DizozRequests, OneRequestCarriesOnlyItsThreeHeaders) {
  const auto client = this->client();
  fake_->script("/api/orgs", Json::array({answer(200, {{"json", {{"data", Json::array()}}}})}));
  const auto value = get(*client, "/orgs?page%5Bsize%5D=50");
  ASSERT_TRUE(value) << describe_dizoz_error(value.error());
  EXPECT_EQ(*value, Json({{"data", Json::array()}}));

  const Json requests = fake_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  // The query reaches the server exactly as written, with its percent escapes neither decoded nor
  // doubled.
  EXPECT_EQ(requests[0]["target"], "/api/orgs?page%5Bsize%5D=50");
  std::map<std::string, std::string> headers;
  // Header names ignore case, so they are lowered before comparing. Comparing the whole map below
  // means that one extra header, such as one added by the HTTP library, fails the test.
  for (const auto& header : requests[0]["headers"]) headers[ascii_to_lower(header[0].get<std::string>())] = header[1];
  EXPECT_EQ(headers, (std::map<std::string, std::string>{{"host", "127.0.0.1:" + std::to_string(fake_->port())},
                                                         {"authorization", "Bearer " + std::string(kClientToken)},
                                                         {"accept", "application/json"},
                                                         {"user-agent", "Corvane/0.1.8"}}));
}

TEST_F(DizozRequests, ServerErrorsAreRetriedAfterGrowingWaits) {
  const auto client = this->client(milliseconds(50));
  fake_->script("/api/me", Json::array({answer(503), answer(503), answer(503),
                                        answer(200, {{"json", {{"data", Json::array()}}}})}));
  const auto value = get(*client, "/me");
  ASSERT_TRUE(value) << describe_dizoz_error(value.error());
  EXPECT_EQ(*value, Json({{"data", Json::array()}}));
  const auto times = request_times();
  ASSERT_EQ(times.size(), 4u);
  for (std::size_t i = 1; i < times.size(); ++i) {
    // The wait doubles each time: 50 ms before the second attempt, then 100 and 200.
    const double wait_ms = 50.0 * static_cast<double>(1u << (i - 1));
    // Only a lower bound is checked, since a busy machine can make a wait longer but never
    // shorter.
    EXPECT_GE((times[i] - times[i - 1]) * 1000.0, wait_ms) << "wait before attempt " << i + 1;
  }

  fake_->reset();
  // With "repeat" the fake gives the same answer to later requests too, so only the client's own
  // limit ends the attempts.
  fake_->script("/api/me", Json::array({answer(503, {{"repeat", true}})}));
  EXPECT_EQ(get(*client, "/me"), dizoz_fail(DizozError::unavailable(503)));
  EXPECT_EQ(fake_->requests().size(), 4u);
}

TEST_F(DizozRequests, RateLimitWaitsTheHintAndGivesUpOnTheFourthAnswer) {
  const auto client = this->client(milliseconds(20));
  // The hint is one second, far above the 20, 40 and 80 ms the client would wait by itself, so
  // gaps of a second prove that the header was followed. Four answers with three waits between
  // them make this test last at least three seconds.
  fake_->script("/api/me", Json::array({answer(429, {{"headers", {{"Retry-After", "1"}}}, {"repeat", true}})}));
  EXPECT_EQ(get(*client, "/me"), dizoz_fail(DizozError::rate_limited()));
  const auto times = request_times();
  ASSERT_EQ(times.size(), 4u);
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1.0) << "wait " << i;
}

TEST_F(DizozRequests, OtherStatusesAnswerAtOnce) {
  const auto client = this->client();
  struct Case {
    int status;
    std::string path_and_query;
    DizozError expected;
  };
  // The path in the 404 error leaves out the query and the fragment. 600 counts as unexpected, not
  // as unavailable like 503.
  const std::vector<Case> cases = {
      {401, "/me", DizozError::unauthorized()},
      {403, "/me", DizozError::forbidden()},
      {404, "/orgs/x/servers?page%5Bsize%5D=50#top", DizozError::not_found("/api/orgs/x/servers")},
      {418, "/me", DizozError::unexpected("HTTP 418")},
      {400, "/me", DizozError::unexpected("HTTP 400")},
      {302, "/me", DizozError::unexpected("HTTP 302")},
      {600, "/me", DizozError::unexpected("HTTP 600")},
  };
  for (const auto& c : cases) {
    fake_->reset();
    Json extra = {{"body", "{\"message\":\"no\"}"}};
    // The redirect points at a real path of the fake, so the single logged request proves that it
    // was not followed.
    if (c.status == 302) extra["headers"] = {{"Location", fake_->base_url() + "/orgs"}};
    // Scripts are matched by path alone. Without a ? or # the search gives npos and substr keeps
    // the whole text.
    const std::string path = c.path_and_query.substr(0, c.path_and_query.find_first_of("?#"));
    fake_->script("/api" + path, Json::array({answer(c.status, extra)}));
    EXPECT_EQ(get(*client, c.path_and_query), dizoz_fail(c.expected)) << c.status;
    EXPECT_EQ(fake_->requests().size(), 1u) << c.status;
  }
}

TEST_F(DizozRequests, BodiesAreOneJsonValue) {
  const auto client = this->client();
  struct Case {
    std::string body;
    std::optional<Json> value;  // none: Unexpected with the reader's message
  };
  // Whitespace around the value is accepted, but a second value or stray text after it is an
  // error, and so is an empty body.
  const std::vector<Case> cases = {
      {"null", Json(nullptr)}, {" {\"a\":1} ", Json({{"a", 1}})}, {"", std::nullopt},
      {"{", std::nullopt},     {"{\"a\":1} more", std::nullopt},  {"{\"a\":1}{}", std::nullopt},
  };
  for (const auto& c : cases) {
    fake_->script("/api/me", Json::array({answer(200, {{"body", c.body}})}));
    const auto value = get(*client, "/me");
    if (c.value) {
      EXPECT_EQ(value, *c.value) << c.body;
    } else {
      ASSERT_FALSE(value) << c.body;
      EXPECT_EQ(value.error().kind, DizozError::Kind::unexpected) << c.body;
      // Only the position's wording is checked, not the column, which differs from case to case.
      EXPECT_NE(value.error().detail.find(" at line 1 column "), std::string::npos) << value.error().detail;
    }
  }
  // One request for each body: a 200 answer that does not parse is not retried.
  EXPECT_EQ(fake_->requests().size(), cases.size());
}

TEST_F(DizozRequests, BodiesAreDecodedByCharsetAndMark) {
  const auto client = this->client();
  struct Case {
    std::optional<std::string> content_type;
    std::string body_hex;
    std::string expected;
  };
  // The bytes are given in hex because some of them are not valid UTF-8 and could not stand in the
  // fake's JSON script. 22 is the quote mark, so each body is one JSON string. The last case has
  // no charset and is recognized as UTF-16LE by its leading ff fe.
  const std::vector<Case> cases = {
      {"application/json; charset=iso-8859-1", "22 80 22", "\u20ac"},
      {"application/json", "22 61 ff 62 22", "a\ufffdb"},
      {std::nullopt, "22 c3 a9 22", "\u00e9"},
      {"application/json", "ff fe 22 00 e9 00 22 00", "\u00e9"},
  };
  for (const auto& c : cases) {
    Json extra = {{"body_hex", c.body_hex}};
    if (c.content_type) extra["headers"] = {{"Content-Type", *c.content_type}};
    fake_->script("/api/me", Json::array({answer(200, extra)}));
    const auto value = get(*client, "/me");
    ASSERT_TRUE(value) << c.body_hex << ": " << describe_dizoz_error(value.error());
    EXPECT_EQ(*value, Json::parse("\"" + c.expected + "\"")) << c.body_hex;
  }
}

// A TCP port on loopback that nobody listens on.
std::uint16_t closed_port() {
  // Binding to port 0 lets the kernel pick a free port, and getsockname then tells which. The
  // socket is never put into listening and closes on return, so a connection to that port is
  // refused unless another process takes it meanwhile.
  const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // 0 means that no port could be had.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return 0;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

TEST_F(DizozRequests, TransportFailures) {
  auto refused = fake_->client_options(milliseconds(10));
  refused.base_url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/api";
  EXPECT_EQ(get(*DizozClient::create_with(refused).value(), "/me"),
            dizoz_fail(DizozError::network("could not connect (offline?)")));

  // A missing CA file and a certificate of someone else both stop the connection, and say that
  // the server's certificate is what failed, not the network; nothing is sent.
  const auto untrusted = dizoz_fail(DizozError::network("the server's certificate could not be verified"));
  auto no_ca = fake_->client_options(milliseconds(10));
  // Construction accepts a path that does not exist; the failure appears only when a request is
  // made.
  no_ca.ca_file = "/nonexistent/ca.pem";
  EXPECT_EQ(get(*DizozClient::create_with(no_ca).value(), "/me"), untrusted);
  const testing::TempDir other;
  // This certificate is made for loopback as well, so what fails is that it does not vouch for the
  // fake's certificate, not the address.
  testing::make_loopback_certificate(other / "cert.pem", other / "key.pem");
  auto wrong_ca = fake_->client_options(milliseconds(10));
  wrong_ca.ca_file = (other / "cert.pem").string();
  EXPECT_EQ(get(*DizozClient::create_with(wrong_ca).value(), "/me"), untrusted);
  EXPECT_EQ(describe_dizoz_error(untrusted.error()),
            "Network error talking to Dizoz: the server's certificate could not be verified");
  EXPECT_EQ(fake_->requests().size(), 0u);

  fake_->script("/api/me", Json::array({Json{{"hang", true}, {"repeat", true}}}));
  // The limit of one second counts for each attempt and a timeout is retried, so the four requests
  // take about four seconds.
  EXPECT_EQ(get(*client(milliseconds(10), milliseconds(1000)), "/me"),
            dizoz_fail(DizozError::network("request timed out")));
  EXPECT_EQ(fake_->requests().size(), 4u);

  fake_->reset();
  // The body has 26 bytes and the connection ends after 10. The status had already arrived, and
  // the call is not retried.
  fake_->script("/api/me", Json::array({answer(200, {{"body", "{\"data\":[1,2,3,4,5,6,7,8]}"}, {"cut_after", 10}})}));
  EXPECT_EQ(get(*client(), "/me"), dizoz_fail(DizozError::network("response body could not be read")));
  EXPECT_EQ(fake_->requests().size(), 1u);

  fake_->reset();
  // The connection is closed without an answer. Unlike a timeout, this ends the call after one
  // request.
  fake_->script("/api/me", Json::array({Json{{"close", true}}}));
  EXPECT_EQ(get(*client(), "/me"), dizoz_fail(DizozError::network("request failed")));
  EXPECT_EQ(fake_->requests().size(), 1u);
}

// The highest resident size of this process so far, in KiB, from /proc/self/status.
std::size_t peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line has the form "VmHWM:  12345 kB". stoul skips the blanks after the colon and stops
    // before the unit.
    if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
  }
  return 0;
}

TEST_F(DizozRequests, BodiesEndAtTheLimit) {
  const DizozError over_8_mib = DizozError::unexpected("response body larger than the limit of 8 MiB");
  // An endless body is read up to the limit and no further, once: it is not retried.
  const std::size_t peak_before = peak_resident_kib();
  fake_->script("/api/me", Json::array({Json{{"endless", true}}}));
  const auto client = this->client();
  const DizozApi& api = *client;
  EXPECT_EQ(api.current_user(kClientToken, {}), dizoz_fail(over_8_mib));
  // The peak never falls, so the difference is what this call added. 64 << 10 KiB is 64 MiB, well
  // above the 8 MiB limit but far below what reading an endless body would take.
  EXPECT_LT(peak_resident_kib() - peak_before, std::size_t{64} << 10);
  EXPECT_EQ(fake_->requests().size(), 1u);

  // A length announced beyond the limit is refused before the body comes.
  fake_->reset();
  // The announced length is 10 GiB, which does not fit in 32 bits, so a length cut to that size
  // could slip under the limit.
  fake_->script("/api/orgs", Json::array({Json{{"endless", true}, {"announce", 10'737'418'240LL}}}));
  EXPECT_EQ(api.organizations(kClientToken, {}), dizoz_fail(over_8_mib));

  // At the limit a body reads; one byte more does not.
  auto options = fake_->client_options(milliseconds(10));
  options.max_body_bytes = 1000;
  const auto small = DizozClient::create_with(options).value();
  // 996 letters plus two brackets and two quotes make exactly 1000 bytes.
  const std::string fits = "[\"" + std::string(996, 'x') + "\"]";
  fake_->reset();
  // The extra byte is a space after the value, which JSON allows, so only the size can be the
  // reason for the refusal.
  fake_->script("/api/me", Json::array({answer(200, {{"body", fits}}), answer(200, {{"body", fits + " "}})}));
  EXPECT_TRUE(get(*small, "/me"));
  EXPECT_EQ(get(*small, "/me"),
            dizoz_fail(DizozError::unexpected("response body larger than the limit of 1000 bytes")));
}

TEST_F(DizozRequests, HeaderValuesWithControlBytesAreNeverSent) {
  const auto client = this->client();
  // A line break inside the token would end the Authorization header and begin another one. The
  // client refuses such bytes before sending, so the fake logs nothing.
  for (const std::string token : {"abc\r\nX-Evil: 1", "abc\n", "a\x01b", "a\x7f"}) {
    EXPECT_EQ(get(*client, "/me", token), dizoz_fail(DizozError::network("request failed")));
  }
  EXPECT_EQ(fake_->requests().size(), 0u);
  // A tab is a legal header byte.
  EXPECT_EQ(get(*client, "/me", "a\tb"), dizoz_fail(DizozError::unauthorized()));
  EXPECT_EQ(fake_->requests().size(), 1u);
}

TEST_F(DizozRequests, StoppingAbandonsTheRequestInFlightAndTheWait) {
  // With a retry wait of a minute the second round can end quickly only if the stop also
  // interrupts the wait.
  const auto client = this->client(milliseconds(60'000));
  fake_->script("/api/me", Json::array({Json{{"hang", true}}}));
  for (const bool during_wait : {false, true}) {
    if (during_wait) {
      // Clears the first round's request from the log; otherwise the check below would pass before
      // the new call had sent anything.
      fake_->reset();
      fake_->script("/api/me", Json::array({answer(503)}));
    }
    std::stop_source stop;
    // A starting value that differs from the expected error, so a call that never stored its
    // result cannot pass.
    DizozResult<DizozDocument> result = dizoz_fail(DizozError::unexpected("not run"));
    std::jthread call([&] { result = client->get_dizoz_json(url("/me"), kClientToken, stop.get_token()); });
    // Wait for the request to reach the fake, then stop: the call ends without a second request.
    ASSERT_TRUE(testing::eventually([&] { return !fake_->requests().empty(); }));
    ASSERT_EQ(fake_->requests().size(), 1u);
    stop.request_stop();
    call.join();
    // A stopped call has no error kind of its own here: it looks like a failed request, and the
    // caller has to check its stop token to tell the two apart.
    EXPECT_EQ(result, dizoz_fail(DizozError::network("request failed"))) << during_wait;
    EXPECT_EQ(fake_->requests().size(), 1u) << during_wait;
  }
}

// Accepts events and links and does nothing with them, so that an AppHandle can be built without a
// user interface.
class QuietShell final : public Shell {
 public:
  std::expected<void, std::string> emit_event(std::string_view, std::string) override { return {}; }
  std::expected<void, std::string> open_link(std::string_view) override { return {}; }
};

TEST_F(DizozRequests, ExitAbandonsEveryPendingCall) {
  AppHandle app(std::make_shared<QuietShell>());
  auto state = std::make_shared<AppState>();
  state->scheduler = std::make_shared<HealthScheduler>(nullptr, nullptr, nullptr, false);
  state->live_sessions = std::make_shared<LiveSessions>();
  state->dizoz = client();
  app.register_state(state);
  // Three calls ask for the same path, so the hanging answer has to repeat.
  fake_->script("/api/me", Json::array({Json{{"hang", true}, {"repeat", true}}}));

  // The vector has its full size before the threads start and does not grow afterwards, so each
  // thread can safely keep a reference to its own element.
  std::vector<DizozResult<DizozUser>> results(3, dizoz_fail(DizozError::unexpected("not run")));
  std::vector<std::jthread> calls;
  for (auto& result : results) {
    calls.emplace_back(
        [&state, &result] { result = state->dizoz->current_user(kClientToken, state->dizoz_calls.get_token()); });
  }
  ASSERT_TRUE(testing::eventually([&] { return fake_->requests().size() >= results.size(); }));
  ASSERT_EQ(fake_->requests().size(), results.size());
  // The calls take their tokens from state->dizoz_calls, so this ends them only if the exit
  // requests a stop on that shared source.
  on_exit_requested(app);
  // Destroying a jthread joins it, so the results are complete from here on.
  calls.clear();
  for (const auto& result : results) EXPECT_EQ(result, dizoz_fail(DizozError::network("request failed")));
  EXPECT_EQ(fake_->requests().size(), results.size());
}

TEST_F(DizozRequests, ConnectionsAreReusedAcrossCallsAndThreads) {
  const auto client = this->client();
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(client->current_user(kClientToken, {}));
  std::set<int> peers;
  for (const auto& request : fake_->requests()) peers.insert(request["peer"].get<int>());
  // peer identifies the connection a request came in on, so a single distinct value means that one
  // connection served them all.
  EXPECT_EQ(peers.size(), 1u) << "five calls in a row should share one connection";

  fake_->reset();
  std::vector<std::jthread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        // The world gives the id as the number 42 and the client returns it as text. The fake's
        // user has no third field, so that one stays empty.
        if (client->current_user(kClientToken, {}) == DizozUser{"42", "Ann", std::nullopt}) ++good;
      }
    });
  }
  // Joins the six threads before the totals are read: 6 times 5 calls make 30.
  threads.clear();
  EXPECT_EQ(good.load(), 30);
  // Exactly as many requests as calls, so sharing the client between threads caused no retries.
  EXPECT_EQ(fake_->requests().size(), 30u);
}

}  // namespace
}  // namespace corvane
