/*
 * Answers the web view's requests for the application scheme from the embedded files. After
 * register_on has tied the scheme to a web context, WebKit calls serve for each request; it finds
 * the entry, unpacks it and passes it to respond. The 404 and 500 answers take the same way, so
 * they carry the policy header too.
 */
#include "shell/gtk/app_scheme.h"

#include <string>

#include "security/navigation.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/bridge_reply.h"
#include "util/glib_ptr.h"

namespace corvane {

namespace {

void respond(WebKitURISchemeRequest* request, guint status, std::string_view content_type, std::string body,
             const std::string& content_security_policy) {
  // Must be read before the next line moves the body away.
  const gsize size = body.size();
  // Dropping these owners at the end is fine: the stream keeps its own reference to the bytes, and
  // the response one to the stream.
  const GBytesPtr bytes(owning_bytes(std::move(body)));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // The view decides how to show a page by the response's own type; once the response carries
  // headers, the type must be among them too, or stylesheets are refused.
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void AppScheme::register_on(WebKitWebContext* web_context) {
  const std::string scheme(kAppScheme);
  // The plus turns the lambda into the plain function pointer a C callback needs; the object
  // itself travels as user data.
  webkit_web_context_register_uri_scheme(
      web_context, scheme.c_str(),
      +[](WebKitURISchemeRequest* request, gpointer self) { static_cast<const AppScheme*>(self)->serve(request); },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void AppScheme::serve(WebKitURISchemeRequest* request) const {
  const NavigationUrl url = parse_navigation_url(webkit_uri_scheme_request_get_uri(request));
  // The path from WebKit leaves out the host, so without this test the same path under another
  // host would be served as well.
  const EmbeddedAsset* asset = url.host == "localhost"
                                   ? find_embedded_asset(context_.assets, webkit_uri_scheme_request_get_path(request))
                                   : nullptr;
  if (!asset) {
    respond(request, 404, "text/plain; charset=utf-8", "Not found", context_.content_security_policy);
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    respond(request, 500, "text/plain; charset=utf-8", bytes.error(), context_.content_security_policy);
    return;
  }
  // The type comes from the entry's path, not the request's: "/" has no extension, but its entry
  // "/index.html" gives text/html.
  respond(request, 200, content_type_for_path(asset->path), std::move(*bytes), context_.content_security_policy);
}

}  // namespace corvane
