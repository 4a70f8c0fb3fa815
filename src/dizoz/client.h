// dizoz/: the Dizoz HTTP API client; start here.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error.h"
#include "dizoz/dizoz_api.h"
#include "dizoz/dizoz_document.h"
#include "dizoz/http_transport.h"
#include "dizoz/url_parts.h"

namespace corvane {

// What tests and the driver may change; the program itself uses the defaults.
struct DizozClientOptions {
  std::string base_url = "https://dizoz.com/api";
  // Certificate authorities to trust instead of the system's.
  std::optional<std::string> ca_file;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // The unit of the waits between attempts.
  std::chrono::milliseconds retry_base_delay{500};
  // The longest 2xx body read: a page of 50 items is a few hundred KB.
  std::size_t max_body_bytes = std::size_t{8} << 20;
};

// The one HTTPS client for the Dizoz API. Immutable after construction; shared by every caller
// and thread over one pool of connections.
class DizozClient final : public DizozApi {
 public:
  static constexpr std::string_view kBaseUrl = "https://dizoz.com/api";
  // The host of the Dizoz web dashboard: the only host whose pages the program opens.
  static constexpr std::string_view kWebHost = "dizoz.com";
  static constexpr std::string_view kUserAgent = "Corvane/" CVN_VERSION;
  static constexpr int kMaxAttempts = 4;

  // The program's own base URL and the system's trust store.
  static Result<std::shared_ptr<DizozClient>> create();
  static Result<std::shared_ptr<DizozClient>> create_with(DizozClientOptions options);

  ~DizozClient() override;
  DizozClient(const DizozClient&) = delete;
  DizozClient& operator=(const DizozClient&) = delete;

  const std::string& base_url() const { return options_.base_url; }
  const ParsedUrl& parsed_base_url() const { return base_; }
  const std::optional<std::string>& ca_file() const { return options_.ca_file; }
  std::chrono::milliseconds retry_base_delay() const { return options_.retry_base_delay; }
  // The request URL of a path: the base path without trailing "/" followed by `path`.
  std::string request_url(std::string_view path) const;

  // One authenticated GET of a complete URL with its retries: the body of a 2xx answer as text.
  DizozResult<std::string> get_dizoz_text(const std::string& url, std::string_view token,
                                          std::stop_token stop = {}) const;
  // The same, read as one JSON value.
  DizozResult<DizozDocument> get_dizoz_json(const std::string& url, std::string_view token,
                                            std::stop_token stop = {}) const;
  // One get_dizoz_text whose first attempt goes out at once, so that the caller can work while
  // it is on its way; `finish` gives what get_dizoz_text would. Dropped unfinished, the request
  // is abandoned.
  class PendingText {
   public:
    DizozResult<std::string> finish();

   private:
    friend class DizozClient;
    PendingText(const DizozClient& client, std::string url, std::string_view token, std::stop_token stop);

    const DizozClient* client_;
    std::string url_;
    std::stop_token stop_;
    std::vector<std::string> headers_;
    std::optional<HttpTransport::PendingGet> first_;
  };
  PendingText start_dizoz_text(std::string url, std::string_view token, std::stop_token stop) const;

  DizozResult<DizozUser> current_user(std::string_view token, std::stop_token stop) const override;
  DizozResult<DizozOrganizationList> organizations(std::string_view token, std::stop_token stop) const override;
  DizozResult<DizozServerList> servers(std::string_view token, const DizozOrganization& organization,
                                       std::stop_token stop) const override;
  DizozResult<std::vector<DizozSite>> sites(std::string_view token, const DizozOrganization& organization,
                                            std::stop_token stop) const override;

 private:
  DizozClient(DizozClientOptions options, ParsedUrl base, std::unique_ptr<HttpTransport> http);

  // The attempts of one GET, the first of which is already on its way.
  DizozResult<std::string> finish_text(const std::string& url, const std::stop_token& stop,
                                       const std::vector<std::string>& headers, HttpTransport::PendingGet first) const;

  DizozClientOptions options_;
  ParsedUrl base_;
  std::unique_ptr<HttpTransport> http_;
};

}  // namespace corvane
