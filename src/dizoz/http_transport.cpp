/*
 * Performs HTTPS GET requests with libcurl, each able to be started first and finished later.
 * `start` checks the headers, borrows a transfer from the pool, points it at a fresh Capture and
 * runs one round; `finish` drives it to its end, waiting on the network or a stop request.
 * Meanwhile on_header and on_body fill the Capture and cut off answers that are not wanted, and
 * `finish` turns the outcome into an HttpAnswer or a TransportFailure. When the Exchange ends, its
 * transfer goes back to the pool, so the transport must outlive each PendingGet that holds one.
 */
#include "dizoz/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <mutex>

#include "util/free_with.h"
#include "util/try.h"
#include "util/utf8.h"

namespace corvane {

namespace {

// The global initialisation runs once per process and its result is kept, so later callers get the
// same success or failure without a second attempt.
std::expected<void, std::string> init_curl_once() {
  static std::once_flag once;
  static CURLcode status = CURLE_OK;
  std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (status != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(status)));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    return std::unexpected(std::string("the HTTP library has no TLS support"));
  }
  return {};
}

// What the callbacks learn about one answer. It is reset at every status line, so at the end it
// describes the last answer received.
struct Capture {
  std::size_t body_limit = 0;
  int status = 0;
  // Set only by the blank line after a final status; the blank line ending an interim 1xx answer
  // leaves it false.
  bool headers_done = false;
  // Marks an abort made on purpose in on_header, which libcurl reports with the same write error
  // as a real failure.
  bool dropped_body = false;
  bool body_too_large = false;
  std::optional<std::string> content_type;
  std::optional<std::string> retry_after;
  std::optional<std::string> ratelimit_reset;
  std::string body;
};

bool is_2xx(int status) { return status >= 200 && status <= 299; }

std::string_view trim_header_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// When a header is repeated the first value wins, and an empty value counts as one.
void keep_first(std::optional<std::string>& slot, std::string_view value) {
  if (!slot) slot = std::string(value);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    // A new status line (after an interim 1xx answer) starts the headers afresh.
    const std::size_t limit = capture.body_limit;
    // The body limit belongs to the request, not to the answer, so it has to survive the reset.
    capture = Capture{};
    capture.body_limit = limit;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. If
      // they do not start with a number, the status stays 0.
      const auto digits = line.substr(space + 1, 3);
      std::from_chars(digits.data(), digits.data() + digits.size(), capture.status);
    }
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    if (capture.status >= 200) {
      capture.headers_done = true;
      // Only a 2xx body is read; stopping here leaves the rest of any other answer unread.
      if (!is_2xx(capture.status)) {
        capture.dropped_body = true;
        // Returning fewer bytes than were passed makes libcurl abort the transfer. `finish` still
        // treats this one as answered, with its status and headers but an empty body.
        return 0;
      }
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string name = ascii_to_lower(line.substr(0, colon));
  const std::string_view value = trim_header_blanks(line.substr(colon + 1));
  if (name == "content-type") keep_first(capture.content_type, value);
  if (name == "retry-after") keep_first(capture.retry_after, value);
  if (name == "x-ratelimit-reset") keep_first(capture.ratelimit_reset, value);
  // Other answers have their body dropped, so their announced length does not matter.
  if (name == "content-length" && is_2xx(capture.status)) {
    std::size_t announced = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    // Room for the announced body, within the limit: the header only sizes the buffer.
    if (error == std::errc() && end == value.data() + value.size()) {
      // Refuses an oversized answer before any of its body arrives, and keeps the server from
      // choosing how much memory is reserved. A length that does not parse is ignored here, as
      // on_body counts the bytes anyway.
      if (announced > capture.body_limit) {
        capture.body_too_large = true;
        return 0;
      }
      capture.body.reserve(announced);
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& capture = *static_cast<Capture*>(user);
  // The stored body never exceeds the limit, so the subtraction cannot wrap. With a limit of 10
  // and 8 bytes held, a chunk of 2 fits and one of 3 ends the transfer.
  if (size * count > capture.body_limit - capture.body.size()) {
    capture.body_too_large = true;
    return 0;
  }
  capture.body.append(data, size * count);
  return size * count;
}

TransportFailure classify(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return TransportFailure::connect;
    // Without the certificate authorities to check against, nothing can be verified either.
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return TransportFailure::untrusted;
    default: return TransportFailure::other;
  }
}

}  // namespace

// Refuses control characters other than tab, above all the line breaks that would end the header
// and begin another. Bytes from 0x80 up pass, and the cast keeps them from comparing as negative
// where char is signed.
bool is_sendable_header_value(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) return false;
  }
  return true;
}

// The multi handle goes before the easy one it drives: members end in reverse order.
struct HttpTransport::Transfer {
  std::unique_ptr<CURL, FreeWith<&curl_easy_cleanup>> easy;
  std::unique_ptr<CURLM, FreeWith<&curl_multi_cleanup>> multi;
};

// Connections, TLS sessions and resolved names are shared by all transfers, under one lock per
// kind of data; idle transfers wait in a pool. Members end in reverse order: the idle transfers
// before the share they use, the share before the locks its cleanup still takes.
struct HttpTransport::Shared {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::unique_ptr<CURLSH, FreeWith<&curl_share_cleanup>> share;
  std::mutex pool_mutex;
  std::vector<std::unique_ptr<Transfer>> idle;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

HttpTransport::HttpTransport(HttpTransportOptions options)
    : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

HttpTransport::~HttpTransport() = default;

std::expected<std::unique_ptr<HttpTransport>, std::string> HttpTransport::create(HttpTransportOptions options) {
  CVN_TRY(init_curl_once());
  std::unique_ptr<HttpTransport> transport(new HttpTransport(std::move(options)));
  Shared& shared = *transport->shared_;
  shared.share.reset(curl_share_init());
  if (!shared.share) return std::unexpected(std::string("could not create the connection pool"));
  curl_share_setopt(shared.share.get(), CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared.share.get(), CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  // libcurl keeps this address and hands it to the lock functions. Shared lives on the heap, so
  // the address does not change while the transport exists.
  curl_share_setopt(shared.share.get(), CURLSHOPT_USERDATA, &shared);
  for (const curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (const CURLSHcode code = curl_share_setopt(shared.share.get(), CURLSHOPT_SHARE, data); code != CURLSHE_OK) {
      return std::unexpected(std::string(curl_share_strerror(code)));
    }
  }
  // Making one transfer now reports a failure at creation rather than at the first request, and
  // leaves it ready in the pool.
  auto first = transport->borrow();
  if (!first) return std::unexpected(std::string("could not create an HTTP handle"));
  transport->give_back(std::move(first));
  return transport;
}

std::unique_ptr<HttpTransport::Transfer> HttpTransport::borrow() const {
  {
    // The lock covers only the pool; a new transfer is set up after it is released.
    std::lock_guard lock(shared_->pool_mutex);
    if (!shared_->idle.empty()) {
      auto transfer = std::move(shared_->idle.back());
      shared_->idle.pop_back();
      return transfer;
    }
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->easy.reset(curl_easy_init());
  transfer->multi.reset(curl_multi_init());
  if (!transfer->easy || !transfer->multi) return nullptr;
  CURL* easy = transfer->easy.get();
  curl_easy_setopt(easy, CURLOPT_SHARE, shared_->share.get());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // A 3xx answer is returned like any other status outside 2xx, so the caller's headers are not
  // sent on to the address it names.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  // The path goes out exactly as the URL was built: no dot folding, no rewritten escapes.
  curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file->c_str());
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, options_.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  return transfer;
}

void HttpTransport::give_back(std::unique_ptr<Transfer> transfer) const {
  std::lock_guard lock(shared_->pool_mutex);
  shared_->idle.push_back(std::move(transfer));
}

// One GET in flight: its transfer, borrowed from the pool until the exchange goes, and what the
// callbacks gather.
struct HttpTransport::Exchange {
  const HttpTransport* transport = nullptr;
  std::unique_ptr<Transfer> transfer;
  std::unique_ptr<curl_slist, FreeWith<&curl_slist_free_all>> header_list;
  std::string url;
  std::stop_token stop;
  Capture capture;
  bool added = false;
  // How the transfer ended, once it did; its first round runs in `start`.
  std::optional<CURLcode> done;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    // The handle must leave the multi handle before the pair returns to the pool, where another
    // thread may borrow it at once.
    if (added) curl_multi_remove_handle(transfer->multi.get(), transfer->easy.get());
    // The list goes with this exchange; the next one sets its own.
    if (transfer) curl_easy_setopt(transfer->easy.get(), CURLOPT_HTTPHEADER, nullptr);
    if (transfer) transport->give_back(std::move(transfer));
  }

  // One round of the transfer: none while it runs, else how it ended.
  std::optional<CURLcode> perform() {
    int running = 0;
    // A failure of the multi handle itself counts as an ended transfer, which `classify` reports
    // as `other`.
    if (curl_multi_perform(transfer->multi.get(), &running) != CURLM_OK) return CURLE_FAILED_INIT;
    if (running != 0) return std::nullopt;
    int queued = 0;
    CURLcode result = CURLE_FAILED_INIT;
    // Reads the queue until it is empty. If no completion message for this handle turns up, the
    // result stays a failure.
    while (CURLMsg* message = curl_multi_info_read(transfer->multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == transfer->easy.get()) result = message->data.result;
    }
    return result;
  }
};

HttpTransport::PendingGet::PendingGet(std::expected<std::unique_ptr<Exchange>, TransportFailure> exchange)
    : exchange_(std::move(exchange)) {}
HttpTransport::PendingGet::PendingGet(PendingGet&&) noexcept = default;
HttpTransport::PendingGet& HttpTransport::PendingGet::operator=(PendingGet&&) noexcept = default;
HttpTransport::PendingGet::~PendingGet() = default;

HttpTransport::PendingGet HttpTransport::start(const std::string& url, const std::vector<std::string>& headers,
                                               std::stop_token stop) const {
  auto exchange = std::make_unique<Exchange>();
  exchange->transport = this;
  exchange->url = url;
  for (const std::string& header : headers) {
    const auto colon = header.find(':');
    if (colon == std::string::npos || !is_sendable_header_value(header.substr(colon + 1))) {
      // A bad header is refused before a transfer is borrowed. The failure travels inside the
      // PendingGet and comes out of `finish`.
      return PendingGet(std::unexpected(TransportFailure::other));
    }
    curl_slist* grown = curl_slist_append(exchange->header_list.get(), header.c_str());
    // On failure the append leaves the old list untouched, and `header_list` still owns it.
    if (!grown) return PendingGet(std::unexpected(TransportFailure::other));
    // `grown` is the same list one header longer: it takes over the ownership.
    (void)exchange->header_list.release();
    exchange->header_list.reset(grown);
  }
  if (stop.stop_requested()) return PendingGet(std::unexpected(TransportFailure::stopped));
  exchange->stop = std::move(stop);

  exchange->transfer = borrow();
  if (!exchange->transfer) return PendingGet(std::unexpected(TransportFailure::other));
  // Every other option was set when the transfer was made and stays as it was.
  CURL* easy = exchange->transfer->easy.get();
  // The callbacks write through this address. The exchange is on the heap, so it stays valid when
  // the PendingGet is moved.
  Capture& capture = exchange->capture;
  capture.body_limit = options_.max_body_bytes;
  curl_easy_setopt(easy, CURLOPT_URL, exchange->url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, exchange->header_list.get());
  // A reused handle still holds the address of an earlier exchange's capture, so both pointers
  // must be set before the transfer runs.
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &capture);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &capture);

  if (curl_multi_add_handle(exchange->transfer->multi.get(), easy) != CURLM_OK) {
    return PendingGet(std::unexpected(TransportFailure::other));
  }
  exchange->added = true;
  exchange->done = exchange->perform();
  return PendingGet(std::move(exchange));
}

std::expected<HttpAnswer, TransportFailure> HttpTransport::PendingGet::finish() {
  // Takes the exchange out, so it ends with this call whatever the result. A second call, or one
  // on a moved-from object, finds a null pointer and returns `other`.
  const std::unique_ptr<Exchange> exchange = CVN_TRY(std::move(exchange_));
  if (!exchange) return std::unexpected(TransportFailure::other);
  CURLM* multi = exchange->transfer->multi.get();
  const std::stop_token& stop = exchange->stop;
  bool stopped = false;
  CURLcode result = CURLE_OK;
  {
    // Wakes the poll below from whichever thread requests the stop. The enclosing block destroys
    // the callback, waiting for one that is running, before the multi handle can return to the
    // pool.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    for (bool first = true;; first = false) {
      // The first round already ran in `start`, and its outcome may be waiting in `done`.
      if (!first) exchange->done = exchange->perform();
      if (exchange->done) {
        result = *exchange->done;
        break;
      }
      // Checked after `done`, so a transfer that has already ended keeps its result even if a stop
      // was requested.
      if (stop.stop_requested()) {
        stopped = true;
        break;
      }
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  Capture& capture = exchange->capture;
  // A stop leaves `result` at CURLE_OK, so it has to be ruled out before the result is read.
  if (stopped) return std::unexpected(TransportFailure::stopped);
  // Comes before the general check because exceeding the limit also shows up as a write error.
  if (capture.body_too_large) return std::unexpected(TransportFailure::too_large);
  const bool answered = result == CURLE_OK || (result == CURLE_WRITE_ERROR && capture.dropped_body);
  if (!answered) {
    // Once the headers of a 2xx answer are complete, any failure counts as a broken body, even a
    // timeout.
    if (capture.headers_done && is_2xx(capture.status)) return std::unexpected(TransportFailure::body);
    return std::unexpected(classify(result));
  }
  HttpAnswer answer;
  answer.status = capture.status;
  answer.content_type = std::move(capture.content_type);
  answer.retry_after = std::move(capture.retry_after);
  answer.ratelimit_reset = std::move(capture.ratelimit_reset);
  answer.body = std::move(capture.body);
  return answer;
}

std::expected<HttpAnswer, TransportFailure> HttpTransport::get(const std::string& url,
                                                               const std::vector<std::string>& headers,
                                                               std::stop_token stop) const {
  return start(url, headers, std::move(stop)).finish();
}

}  // namespace corvane
