/*
 * Turns a DizozError into the text shown to users and into the application's own error, which
 * pairs that text with a broader kind.
 */
#include "dizoz/dizoz_error.h"

namespace corvane {

// Only not_found, network and unexpected put `detail` into the text, and only unavailable uses
// `status`: 503 gives "(HTTP 503)".
std::string describe_dizoz_error(const DizozError& error) {
  using Kind = DizozError::Kind;
  switch (error.kind) {
    case Kind::unauthorized: return "Dizoz rejected the API token (401). It may be invalid, expired or revoked.";
    case Kind::forbidden:
      return "The token is valid but lacks permission for this request (403). Ensure the token has the "
             "server:view, organization:view and user:view scopes.";
    case Kind::not_found: return "Dizoz returned 404 for " + error.detail + ".";
    case Kind::rate_limited: return "Dizoz rate limit reached; retried without success. Wait a minute and sync again.";
    case Kind::unavailable:
      return "Dizoz is unavailable or in maintenance (HTTP " + std::to_string(error.status) + ").";
    case Kind::network: return "Network error talking to Dizoz: " + error.detail;
    case Kind::unexpected: return "Unexpected Dizoz response: " + error.detail;
  }
  // Reached only if `kind` holds a value outside the enumerators, as every named one returns
  // above.
  return "Unexpected Dizoz response: " + error.detail;
}

AppError dizoz_error_to_app_error(const DizozError& error) {
  using Kind = DizozError::Kind;
  ErrorKind kind = ErrorKind::dizoz_api;
  switch (error.kind) {
    case Kind::unauthorized:
    case Kind::forbidden: kind = ErrorKind::dizoz_auth; break;
    case Kind::rate_limited: kind = ErrorKind::dizoz_rate_limited; break;
    case Kind::network: kind = ErrorKind::network; break;
    case Kind::not_found:
    case Kind::unavailable:
    case Kind::unexpected: kind = ErrorKind::dizoz_api; break;
  }
  // Several kinds share one ErrorKind, so a 401 and a 403 can be told apart afterwards only by
  // this message.
  return AppError{kind, describe_dizoz_error(error)};
}

}  // namespace corvane
