/*
 * Sends authenticated GET requests to the Dizoz API and tries again when a failure may pass.
 * create_with checks the base URL and builds the transport that later requests share.
 * get_dizoz_text and start_dizoz_text both put a first attempt on its way and end in finish_text,
 * which holds the one retry loop; get_dizoz_json parses the text that comes out of it. The
 * DizozApi overrides at the end pass this client to the fetch functions.
 */
#include "dizoz/client.h"

#include <glib.h>

#include <condition_variable>
#include <mutex>

#include "dizoz/body_text.h"
#include "dizoz/http_transport.h"
#include "dizoz/resources.h"
#include "dizoz/retry_waits.h"
#include "security/redaction.h"
#include "util/glib_ptr.h"
#include "util/try.h"

namespace corvane {

namespace {

// The most characters of a parse error that go into an error message.
constexpr std::size_t kDetailLimit = 200;

// Waits the whole `wait` unless the stop token fires first; true when it waited it out.
bool wait_unless_stopped(std::chrono::milliseconds wait, const std::stop_token& stop) {
  // The mutex protects no data; the condition variable merely needs a lock to wait on. Nobody
  // notifies it, so only the elapsed time or the stop token ends the wait. condition_variable_any
  // is used because it is the one whose waits accept a stop token.
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // The predicate never holds, so its answer is always false; the token tells how the wait ended.
  (void)woken.wait_for(lock, stop, wait, [] { return false; });
  // A stop that comes just as the time runs out still counts as a stop, so no further attempt is
  // sent.
  return !stop.stop_requested();
}

// "8 MiB", or the exact bytes for a limit that is no whole number of MiB.
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // 8388608 gives "8 MiB", while 1572864, one and a half MiB, gives "1572864 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Only an oversized body counts as an unexpected answer; the other failures are network errors.
// `max_body_bytes` serves the message alone and must be the limit the transport was given.
DizozError transport_error(TransportFailure failure, std::size_t max_body_bytes) {
  switch (failure) {
    case TransportFailure::too_large:
      return DizozError::unexpected("response body larger than the limit of " + size_text(max_body_bytes));
    case TransportFailure::timeout: return DizozError::network("request timed out");
    case TransportFailure::connect: return DizozError::network("could not connect (offline?)");
    case TransportFailure::untrusted: return DizozError::network("the server's certificate could not be verified");
    case TransportFailure::body: return DizozError::network("response body could not be read");
    case TransportFailure::other:
    case TransportFailure::stopped: break;
  }
  return DizozError::network("request failed");
}

// Copies the token into the header line, so the caller's view need not live on for the retries.
std::vector<std::string> request_headers(std::string_view token) {
  return {"Authorization: Bearer " + std::string(token), "Accept: application/json"};
}

}  // namespace

DizozClient::DizozClient(DizozClientOptions options, ParsedUrl base, std::unique_ptr<HttpTransport> http)
    : options_(std::move(options)), base_(std::move(base)), http_(std::move(http)) {}

DizozClient::~DizozClient() = default;

Result<std::shared_ptr<DizozClient>> DizozClient::create() { return create_with(DizozClientOptions{}); }

Result<std::shared_ptr<DizozClient>> DizozClient::create_with(DizozClientOptions options) {
  GError* raw_error = nullptr;
  // `raw_error` is filled by this call, so the owning pointer below may only be made after it.
  // When parsing succeeds it stays null, and the owner holds nothing.
  const GUriPtr uri(g_uri_parse(options.base_url.c_str(), G_URI_FLAGS_NONE, &raw_error));
  const GErrorPtr error(raw_error);
  if (!uri)
    return fail(AppError::internal("Invalid Dizoz base URL: " + std::string(error ? error->message : "invalid URL")));
  if (std::string_view(g_uri_get_scheme(uri.get())) != "https") {
    return fail(AppError::internal("Dizoz API must use HTTPS."));
  }
  auto base = parse_absolute_url(options.base_url);
  if (!base) return fail(AppError::internal("Invalid Dizoz base URL: " + options.base_url));

  HttpTransportOptions transport_options;
  transport_options.connect_timeout = options.connect_timeout;
  transport_options.total_timeout = options.total_timeout;
  transport_options.user_agent = std::string(kUserAgent);
  transport_options.ca_file = options.ca_file;
  transport_options.max_body_bytes = options.max_body_bytes;
  auto http = HttpTransport::create(std::move(transport_options));
  if (!http) return fail(AppError::internal("HTTP client init failed: " + http.error()));
  // make_shared cannot reach the private constructor, hence the plain `new`. `options` is moved
  // only here, after its fields were copied into the transport options.
  return std::shared_ptr<DizozClient>(new DizozClient(std::move(options), std::move(*base), std::move(*http)));
}

// `path` must bring its own leading "/": base paths "/api" and "/api/" both turn "/x" into
// "/api/x". If the new path cannot be put into the URL, the base URL itself is returned.
std::string DizozClient::request_url(std::string_view path) const {
  std::string new_path = base_.path;
  while (!new_path.empty() && new_path.back() == '/') new_path.pop_back();
  new_path += path;
  return with_url_path(base_.text, new_path).value_or(base_.text);
}

DizozResult<DizozDocument> DizozClient::get_dizoz_json(const std::string& url, std::string_view token,
                                                       std::stop_token stop) const {
  const auto text = CVN_TRY(get_dizoz_text(url, token, std::move(stop)));
  auto document = parse_dizoz_document(text);
  if (!document) {
    // The token is removed before the text is cut. The other way round, a token split by the cut
    // would no longer match, and its first part would stay in the message.
    return dizoz_fail(
        DizozError::unexpected(truncate_chars(redact_known_secret(document.error().to_string(), token), kDetailLimit)));
  }
  return std::move(*document);
}

DizozResult<std::string> DizozClient::get_dizoz_text(const std::string& url, std::string_view token,
                                                     std::stop_token stop) const {
  const std::vector<std::string> headers = request_headers(token);
  return finish_text(url, stop, headers, http_->start(url, headers, stop));
}

// Members are initialized in the order the class declares them. `first_` comes last there because
// starting the request reads `url_`, `headers_` and `stop_`; moving it up would use them before
// they exist. Only a pointer to the client is kept, so the client must outlive this object.
DizozClient::PendingText::PendingText(const DizozClient& client, std::string url, std::string_view token,
                                      std::stop_token stop)
    : client_(&client),
      url_(std::move(url)),
      stop_(std::move(stop)),
      headers_(request_headers(token)),
      first_(client.http_->start(url_, headers_, stop_)) {}

DizozResult<std::string> DizozClient::PendingText::finish() {
  // `first_` is empty once `finish` has run, so a second call gets an error instead of a spent
  // request.
  if (!first_) return dizoz_fail(DizozError::network("request failed"));
  auto first = std::move(*first_);
  // Moving the value out leaves the optional engaged; only the reset makes the check above work.
  first_.reset();
  return client_->finish_text(url_, stop_, headers_, std::move(first));
}

DizozClient::PendingText DizozClient::start_dizoz_text(std::string url, std::string_view token,
                                                       std::stop_token stop) const {
  return PendingText(*this, std::move(url), token, std::move(stop));
}

DizozResult<std::string> DizozClient::finish_text(const std::string& url, const std::stop_token& stop,
                                                  const std::vector<std::string>& headers,
                                                  HttpTransport::PendingGet first) const {
  // Needs no end condition: on the last attempt each branch returns. With kMaxAttempts at 4 there
  // are at most three waits.
  for (int attempt = 1;; ++attempt) {
    const bool last = attempt >= kMaxAttempts;
    // `first` is already on its way and serves attempt 1 only; later attempts send the same URL
    // and headers anew.
    auto answer = attempt == 1 ? first.finish() : http_->get(url, headers, stop);
    std::chrono::milliseconds wait{0};
    if (!answer) {
      const TransportFailure failure = answer.error();
      // The certificate check is part of the TLS handshake, which is retried like any connect.
      const bool retried = failure == TransportFailure::timeout || failure == TransportFailure::connect ||
                           failure == TransportFailure::untrusted;
      // A body that broke off or was too large, a stop and an unclassified failure end the call at
      // once, whatever the attempt.
      if (last || !retried) return dizoz_fail(transport_error(failure, options_.max_body_bytes));
      wait = backoff_delay(attempt, options_.retry_base_delay, std::chrono::system_clock::now());
    } else if (answer->status >= 200 && answer->status <= 299) {
      return decode_body_text(answer->content_type, std::move(answer->body));
    } else if (answer->status == 401) {
      return dizoz_fail(DizozError::unauthorized());
    } else if (answer->status == 403) {
      return dizoz_fail(DizozError::forbidden());
    } else if (answer->status == 404) {
      const auto parsed = parse_absolute_url(url);
      // The error names the path alone, without host or query, or nothing when the URL cannot be
      // parsed.
      return dizoz_fail(DizozError::not_found(parsed ? parsed->path : std::string()));
    } else if (answer->status == 429) {
      if (last) return dizoz_fail(DizozError::rate_limited());
      // Unlike the other waits, this one also takes into account what the server said about when
      // to come back.
      wait = rate_limit_wait(attempt, answer->retry_after, answer->ratelimit_reset, options_.retry_base_delay,
                             std::chrono::system_clock::now());
    } else if (answer->status >= 500 && answer->status <= 599) {
      // The cast loses nothing, since the status lies between 500 and 599 here.
      if (last) return dizoz_fail(DizozError::unavailable(static_cast<std::uint16_t>(answer->status)));
      wait = backoff_delay(attempt, options_.retry_base_delay, std::chrono::system_clock::now());
    } else {
      // The remaining statuses, such as 302 or 400, are not tried again.
      return dizoz_fail(DizozError::unexpected("HTTP " + std::to_string(answer->status)));
    }
    // An abandoned call has no one to answer; its result is never shown.
    if (!wait_unless_stopped(wait, stop)) return dizoz_fail(DizozError::network("request failed"));
  }
}

// The four overrides hold no logic of their own; which URLs are requested is decided in the fetch
// functions.
DizozResult<DizozUser> DizozClient::current_user(std::string_view token, std::stop_token stop) const {
  return fetch_current_user(*this, token, stop);
}

DizozResult<DizozOrganizationList> DizozClient::organizations(std::string_view token, std::stop_token stop) const {
  return fetch_organizations(*this, token, stop);
}

DizozResult<DizozServerList> DizozClient::servers(std::string_view token, const DizozOrganization& organization,
                                                  std::stop_token stop) const {
  return fetch_servers(*this, token, organization, stop);
}

DizozResult<std::vector<DizozSite>> DizozClient::sites(std::string_view token, const DizozOrganization& organization,
                                                       std::stop_token stop) const {
  return fetch_sites(*this, token, organization, stop);
}

}  // namespace corvane
