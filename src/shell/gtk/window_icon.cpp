#include "shell/gtk/window_icon.h"

#include <gtk/gtk.h>

#include "util/glib_ptr.h"

namespace corvane {

void set_default_window_icon() {
  const WindowIconPixels icon = default_window_icon_pixels();
  // The pixels are static: the pixbuf only borrows them.
  const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
  const GObjectPtr<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
  gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace corvane
