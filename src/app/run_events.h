#pragma once

#include "app/app_handle.h"

namespace corvane {

// The application is about to exit (window closed, signal, end of the driver's input): cancel
// every health run, then every live session, then every pending Dizoz call, and return at once. Safe to call twice.
void on_exit_requested(const AppHandle& app);

}  // namespace corvane
