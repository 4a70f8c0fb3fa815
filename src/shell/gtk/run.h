// shell/gtk/: the desktop program, the only code that includes GTK or WebKit; start here, then desktop_app.h.
#pragma once

namespace corvane {

// Installs logging, builds the desktop shell and runs its event loop; the process ends in here
// with the loop's exit status.
[[noreturn]] void run(int argc, char** argv);

// The program's entry after the process preparation.
[[noreturn]] void app_main(int argc, char** argv);

}  // namespace corvane
