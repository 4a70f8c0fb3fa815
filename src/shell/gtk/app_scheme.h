#pragma once

#include <webkit2/webkit2.h>

#include "shell/app_context.h"

namespace corvane {

// The application scheme: the embedded interface's files, each with its type and the content
// security policy. Main thread only.
class AppScheme {
 public:
  // The context must outlive this scheme.
  explicit AppScheme(const AppContext& context) : context_(context) {}
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

  // Serves the scheme in `web_context`, a secure and CORS-enabled one; the scheme must outlive it.
  void register_on(WebKitWebContext* web_context);

 private:
  void serve(WebKitURISchemeRequest* request) const;

  const AppContext& context_;
};

}  // namespace corvane
