#pragma once

#include <functional>

namespace corvane {

// Queues `task` on the main loop and returns at once, from any thread. The task never runs on the
// calling thread, so GTK and WebKit are only ever touched from the main thread.
void post_to_main_thread(std::function<void()> task);

}  // namespace corvane
