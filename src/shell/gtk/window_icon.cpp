#include "shell/gtk/window_icon.h"

#include <gtk/gtk.h>

#include <vector>

#include "util/glib_ptr.h"

namespace corvane {

void set_default_window_icon() {
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
  GList* list = nullptr;
  for (const WindowIconPixels& icon : default_window_icons()) {
    // The pixels are static: the pixbuf only borrows them.
    const GBytesPtr bytes(g_bytes_new_static(icon.rgba.data(), icon.rgba.size()));
    pixbufs.emplace_back(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4));
    list = g_list_append(list, pixbufs.back().get());
  }
  // GTK takes its own references; the list itself is ours.
  gtk_window_set_default_icon_list(list);
  g_list_free(list);
}

}  // namespace corvane
