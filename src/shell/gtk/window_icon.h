// The default window icon, built into the program from the interface's logo.
#pragma once

#include <span>

namespace corvane {

// Plain 8-bit RGBA rows, no padding.
struct WindowIconPixels {
  int width = 0;
  int height = 0;
  std::span<const unsigned char> rgba;
};

// Generated at build time from the logo.
WindowIconPixels default_window_icon_pixels();

// Every window gets the built-in icon from its first frame, before any page has loaded. A window
// that names a theme icon shows that one instead where an installed theme has it.
void set_default_window_icon();

}  // namespace corvane
