#pragma once

#include "app/app_handle.h"

namespace corvane {

// The application is about to exit (window closed, signal, end of the driver's input): cancel
// every health run, then every live session, then every pending Dizoz call, and return at once. Safe to call twice.
void on_exit_requested(const AppHandle& app);

// The front door's page was replaced by a new one (a reload, a navigation): the live views the
// pages before it started end. Called on the thread that saw the new page, before any command of
// that page arrives.
void on_new_page(AppHandle& app);

// The process is about to end (the event loop has ended, the driver leaves): cancels as above,
// lets the database take no further step, and kills the process group of every child the program
// started (checks, live views, connection tests, scans, alias resolution) within about a second,
// so none outlives the program; then waits up to two seconds more for the threads of the runs,
// the live views, the terminals and the commands. Terminal windows stay. Safe to call twice.
void end_background_work(const AppHandle& app);

}  // namespace corvane
