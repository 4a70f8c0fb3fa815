#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Name of the script message channel: window.webkit.messageHandlers.corvane.
inline constexpr const char* kBridgeChannel = "corvane";

// Injected into the app's own pages before any page script: defines window.__CORVANE__ with
// invoke (resolves with the result, rejects with the error value) and listen. A function
// expression: it is called with the bridge key (see bridge_user_script), which every message carries.
extern const char* const kBridgeScript;

// The script to inject: kBridgeScript called with `key`, which must be plain hexadecimal.
std::string bridge_user_script(std::string_view key);

// Body of the function that hands an event to the page; `event` and `payload` (JSON text) arrive
// as arguments, never as script text.
extern const char* const kDeliverEventBody;

}  // namespace corvane
