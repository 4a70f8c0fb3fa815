// dizoz/: the Dizoz HTTP API client; start here.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

struct _GUri;

namespace corvane {

// What the account and sync code asks of Dizoz; implemented by the real client and a demo one.
class DizozApi {
 public:
  virtual ~DizozApi() = default;
};

// The one HTTPS client for the Dizoz API. Immutable after construction; shared by every caller.
class DizozClient final : public DizozApi {
 public:
  DizozClient() = default;

  static constexpr std::string_view kBaseUrl = "https://dizoz.com/api";
  static constexpr std::string_view kUserAgent = "Corvane/" CVN_VERSION;

  // The program's own base URL and the system's trust store.
  static Result<std::shared_ptr<DizozClient>> create();
  // Tests point the client at a local server with its own certificate authority.
  static Result<std::shared_ptr<DizozClient>> create_with(std::string_view base_url,
                                                           std::optional<std::string> ca_file);

  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& ca_file() const { return ca_file_; }
  std::chrono::milliseconds retry_base_delay() const { return retry_base_delay_; }
  // The request URL of a path: the base path without trailing "/" followed by `path`.
  std::string request_url(std::string_view path) const;

 private:
  std::string base_url_;
  std::shared_ptr<::_GUri> base_uri_;
  std::optional<std::string> ca_file_;
  std::chrono::milliseconds retry_base_delay_{500};
};

}  // namespace corvane
