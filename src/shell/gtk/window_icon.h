// The default window icons, built into the program from the interface's logo.
#pragma once

#include <span>

namespace corvane {

// Plain 8-bit RGBA rows, no padding.
struct WindowIconPixels {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

// Generated at build time from the logo: the same picture at each size a task bar or a window
// switcher asks for, smallest first, so none is scaled up from a small one.
std::span<const WindowIconPixels> default_window_icons();

// Every window gets the built-in icons from its first frame, before any page has loaded. A window
// that names a theme icon shows that one instead where an installed theme has it.
void set_default_window_icon();

}  // namespace corvane
