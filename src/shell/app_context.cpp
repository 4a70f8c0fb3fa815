/*
 * Fills in the fixed configuration the shell starts with: product data, window settings, content
 * security policy, granted shell commands and updater settings. The asset table is checked first,
 * so a context is returned only when the start page can be found in it. The table is a span and is
 * stored as given, so the entries behind it must outlive the context.
 */
#include "shell/app_context.h"

#include "core/app_id.h"
#include "security/navigation.h"

namespace corvane {

std::expected<AppContext, std::string> build_app_context(EmbeddedAssetTable assets) {
  // The lookup turns "/" into this same path, so the start_url below, which ends in "/", has an
  // entry to serve.
  if (!find_embedded_asset(assets, "/index.html")) {
    return std::unexpected("the embedded interface has no /index.html");
  }
  // AppScheme::serve answers 404 for a host other than "localhost", and the bridge script is
  // allowed only under this origin, so the three must change together.
  const std::string app_origin = std::string(kAppScheme) + "://localhost";
  return AppContext{
      .product =
          {
              .name = "Corvane",
              .version = CVN_VERSION,
              .identifier = std::string(kAppId),
              .package_name = "corvane",
              .description = "Local-first, read-only SSH health dashboard for Dizoz fleets",
          },
      .main_window =
          {
              .label = "main",
              .title = "Corvane",
              .start_url = app_origin + "/",
              .width = 1360,
              .height = 860,
              .min_width = 1024,
              .min_height = 640,
              .resizable = true,
              .decorations = true,
          },
      // The command bridge travels as script messages, so no network origin is needed; the shell
      // puts no inline script into its pages, so script-src lists no hashes.
      .content_security_policy =
          "base-uri 'none'; connect-src ipc:; default-src 'self'; font-src 'self' data:; "
          "form-action 'none'; frame-ancestors 'none'; img-src 'self' data:; "
          "object-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'",
      .granted_shell_commands = {"app.version", "event.listen", "event.unlisten", "window.start_dragging",
                                 "window.set_theme", "resource.close", "process.restart", "updater.check",
                                 "updater.download_and_install"},
      .assets = assets,
      .updater =
          {
              .endpoints = {"https://releases.brenlow.com/corvane/releases/update.json"},
              .pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTIxNTFFRDNBREM4NEMzRApSV1E5VE1pdDB4NFY0dj"
                        "NsSlRwbzU4ZERxWEMvN2d5RXBsRCs2Z1dwT2d1endic3M0QndiUnNzQgo=",
          },
  };
}

}  // namespace corvane
