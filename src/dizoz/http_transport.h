#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct HttpTransportOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  std::string user_agent;
  // Certificate authorities to trust instead of the system's.
  std::optional<std::string> ca_file;
  // A 2xx body longer than this ends the request (too_large) instead of filling memory.
  std::size_t max_body_bytes = std::size_t{8} << 20;
};

// The final answer of one GET. Only a 2xx answer has its body read.
struct HttpAnswer {
  int status = 0;
  std::optional<std::string> content_type;
  std::optional<std::string> retry_after;
  std::optional<std::string> ratelimit_reset;
  std::string body;
};

enum class TransportFailure {
  timeout,    // the connect or the total timeout ran out before an answer
  connect,    // name resolution, refused or unreachable connection, TLS handshake
  untrusted,  // the TLS handshake ended because the server's certificate could not be verified
  body,       // a 2xx answer whose body could not be read to its end
  too_large,  // a 2xx body, announced or sent, longer than max_body_bytes
  other,      // anything else, a header value that cannot be sent included
  stopped,    // the caller's stop token fired
};

// Header values that may go on the wire: no byte below 0x20 but tab, and no 0x7F.
bool is_sendable_header_value(std::string_view value);

// HTTPS GETs over one pool of connections and TLS sessions shared by every thread. Redirects are
// never followed, certificates always checked, and nothing is ever traced (a trace would print
// the authorization header).
class HttpTransport {
 public:
  static std::expected<std::unique_ptr<HttpTransport>, std::string> create(HttpTransportOptions options);
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  class PendingGet;

  // Blocks until the answer, a failure or the stop token. `headers` are "Name: value" lines;
  // one whose value cannot be sent fails the call before anything is sent.
  std::expected<HttpAnswer, TransportFailure> get(const std::string& url, const std::vector<std::string>& headers,
                                                  std::stop_token stop) const;
  // The same GET, taken as far as it goes without waiting (on a connection that is open, the
  // request is sent), so that the caller can work meanwhile; `finish` gives what `get` would.
  // Dropping it unfinished abandons the request.
  PendingGet start(const std::string& url, const std::vector<std::string>& headers, std::stop_token stop) const;

 private:
  struct Shared;
  struct Transfer;
  struct Exchange;
  explicit HttpTransport(HttpTransportOptions options);
  std::unique_ptr<Transfer> borrow() const;
  void give_back(std::unique_ptr<Transfer> transfer) const;

  HttpTransportOptions options_;
  std::unique_ptr<Shared> shared_;
};

class HttpTransport::PendingGet {
 public:
  PendingGet(PendingGet&&) noexcept;
  PendingGet& operator=(PendingGet&&) noexcept;
  ~PendingGet();

  // Blocks until the answer, a failure or the stop token given to `start`; once only.
  std::expected<HttpAnswer, TransportFailure> finish();

 private:
  friend class HttpTransport;
  explicit PendingGet(std::expected<std::unique_ptr<Exchange>, TransportFailure> exchange);

  std::expected<std::unique_ptr<Exchange>, TransportFailure> exchange_;
};

}  // namespace corvane
