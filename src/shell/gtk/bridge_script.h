#pragma once

#include <string_view>

namespace corvane {

// Name of the script message channel: window.webkit.messageHandlers.corvane.
inline constexpr const char* kBridgeChannel = "corvane";

// Injected into the app's own pages before any page script: defines window.__CORVANE__ with
// invoke (resolves with the result, rejects with the error value) and listen.
extern const char* const kBridgeScript;

// Body of the function that hands an event to the page; `event` and `payload` (JSON text) arrive
// as arguments, never as script text.
extern const char* const kDeliverEventBody;

}  // namespace corvane
