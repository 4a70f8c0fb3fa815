#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/shell.h"

namespace corvane {

// Which page listens to which event. Main thread only.
class EventHub {
 public:
  void add_view(WebKitWebView* view);
  void remove_view(WebKitWebView* view);
  // A new document replaced the page: its listeners are gone with the old one.
  void forget_listeners(WebKitWebView* view);

  std::uint64_t listen(WebKitWebView* view, std::string event);
  bool unlisten(WebKitWebView* view, std::uint64_t id);

  // Calls the page's event function in every view that listens to `event`.
  void deliver(const std::string& event, const std::string& payload_json);

 private:
  struct Listener {
    WebKitWebView* view;
    std::string event;
  };
  std::vector<WebKitWebView*> views_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_id_ = 1;
};

using LinkOpener = std::function<std::expected<void, std::string>(std::string_view url)>;

// The desktop program's side of the core's Shell.
class DesktopShell final : public Shell {
 public:
  DesktopShell(const std::shared_ptr<EventHub>& hub, LinkOpener opener);

  // From any thread; queues the delivery on the main loop and returns.
  std::expected<void, std::string> emit_event(std::string_view name, std::string payload_json) override;
  std::expected<void, std::string> open_link(std::string_view url) override;

  // The event loop has ended: later events are refused.
  void close() { closed_ = true; }

 private:
  std::weak_ptr<EventHub> hub_;
  LinkOpener opener_;
  std::atomic<bool> closed_ = false;
};

}  // namespace corvane
