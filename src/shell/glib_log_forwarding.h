#pragma once

namespace corvane {

// Sends every record of GLib, GTK and WebKit (and any other g_log user) through the program's
// logger: the log domain is the target, so the same filter applies. Installed once per process.
void forward_glib_logs();

}  // namespace corvane
