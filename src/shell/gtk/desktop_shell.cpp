/*
 * Carries events from the program to the pages that listen for them, and passes links to the
 * registered opener. emit_event queues a task for the main thread, where the hub matches the event
 * against its listeners and calls into each view that has one. The hub has no lock, so its views
 * and listeners rely on staying on that thread.
 */
#include "shell/gtk/desktop_shell.h"

#include <algorithm>
#include <ranges>

#include "shell/gtk/bridge_script.h"
#include "shell/gtk/main_thread.h"
#include "util/glib_ptr.h"

namespace corvane {

namespace {

void finish_delivery(GObject* view, GAsyncResult* result, gpointer) {
  // The page may be between documents; an event it could not take is simply gone.
  GError* raw_error = nullptr;
  // The caller owns both the result and the error, so each goes into an owning pointer though
  // neither is read.
  const GObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
  const GErrorPtr error(raw_error);
}

}  // namespace

void EventHub::add_view(WebKitWebView* view) { views_.push_back(view); }

void EventHub::remove_view(WebKitWebView* view) {
  forget_listeners(view);
  std::erase(views_, view);
}

void EventHub::forget_listeners(WebKitWebView* view) {
  std::erase_if(listeners_, [view](const auto& entry) { return entry.second.view == view; });
}

std::uint64_t EventHub::listen(WebKitWebView* view, std::string event) {
  // Ids count up and are not reused, so a late unlisten cannot hit a newer listener.
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, Listener{view, std::move(event)});
  return id;
}

bool EventHub::unlisten(WebKitWebView* view, std::uint64_t id) {
  const auto found = listeners_.find(id);
  // A view can remove only its own listeners; another view's id counts as unknown.
  if (found == listeners_.end() || found->second.view != view) return false;
  listeners_.erase(found);
  return true;
}

void EventHub::deliver(const std::string& event, const std::string& payload_json) {
  for (WebKitWebView* view : views_) {
    // One match is enough: the page's own deliver runs all handlers of the event, so a call per
    // listener would run them repeatedly.
    const bool listens = std::ranges::any_of(listeners_ | std::views::values, [&](const Listener& listener) {
      return listener.view == view && listener.event == event;
    });
    if (!listens) continue;
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
    g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
    webkit_web_view_call_async_javascript_function(view, kDeliverEventBody, -1, g_variant_builder_end(&arguments),
                                                   nullptr, nullptr, nullptr, finish_delivery, nullptr);
  }
}

DesktopShell::DesktopShell(const std::shared_ptr<EventHub>& hub, LinkOpener opener)
    : hub_(hub), opener_(std::move(opener)) {}

std::expected<void, std::string> DesktopShell::emit_event(std::string_view name, std::string payload_json) {
  if (closed_) return std::unexpected("the window is closed");
  // The name is copied because the view may not outlive this call. The weak pointer is locked only
  // when the task runs, so an event whose hub has gone is dropped.
  post_to_main_thread([hub = hub_, event = std::string(name), payload = std::move(payload_json)] {
    if (const auto live = hub.lock()) live->deliver(event, payload);
  });
  return {};
}

std::expected<void, std::string> DesktopShell::open_link(std::string_view url) {
  if (!opener_) return std::unexpected("no link opener is registered");
  return opener_(url);
}

}  // namespace corvane
