#include "dizoz/client.h"

#include <curl/curl.h>
#include <glib.h>

#include <memory>
#include <mutex>

#include "util/glib_ptr.h"

namespace corvane {

namespace {


Result<void> init_http_stack() {
  static std::once_flag once;
  static CURLcode global_status = CURLE_OK;
  std::call_once(once, [] { global_status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_status != CURLE_OK) {
    return fail(AppError::internal(std::string("HTTP client init failed: ") + curl_easy_strerror(global_status)));
  }
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !(info->features & CURL_VERSION_SSL)) {
    return fail(AppError::internal("HTTP client init failed: the HTTP library has no TLS support"));
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> probe(curl_easy_init(), &curl_easy_cleanup);
  if (!probe) return fail(AppError::internal("HTTP client init failed: could not create an HTTP handle"));
  return {};
}

}  // namespace

Result<std::shared_ptr<DizozClient>> DizozClient::create() { return create_with(kBaseUrl, std::nullopt); }

Result<std::shared_ptr<DizozClient>> DizozClient::create_with(std::string_view base_url,
                                                               std::optional<std::string> ca_file) {
  const std::string url(base_url);
  GError* raw_error = nullptr;
  GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &raw_error));
  if (!uri) {
    const std::string reason = raw_error ? raw_error->message : "invalid URL";
    if (raw_error) g_error_free(raw_error);
    return fail(AppError::internal("Invalid Dizoz base URL: " + reason));
  }
  if (std::string_view(g_uri_get_scheme(uri.get())) != "https") {
    return fail(AppError::internal("Dizoz API must use HTTPS."));
  }
  CVN_TRY(init_http_stack());

  auto client = std::make_shared<DizozClient>();
  client->base_url_ = url;
  client->base_uri_ = std::shared_ptr<GUri>(std::move(uri));
  client->ca_file_ = std::move(ca_file);
  return client;
}

std::string DizozClient::request_url(std::string_view path) const {
  std::string new_path = g_uri_get_path(base_uri_.get());
  while (!new_path.empty() && new_path.back() == '/') new_path.pop_back();
  new_path += path;
  GUri* base = base_uri_.get();
  GUriPtr built(g_uri_build(g_uri_get_flags(base), g_uri_get_scheme(base),
                                                      g_uri_get_userinfo(base), g_uri_get_host(base),
                                                      g_uri_get_port(base), new_path.c_str(), g_uri_get_query(base),
                                                      g_uri_get_fragment(base)));
  const GCharPtr text(g_uri_to_string(built.get()));
  return text.get();
}

}  // namespace corvane
