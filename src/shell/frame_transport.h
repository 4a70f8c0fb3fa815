#pragma once

#include <filesystem>

namespace corvane {

// The variable WebKit reads, once per process, to hand its frames over in shared memory instead
// of DMA-BUF buffers.
inline constexpr const char* kDisableDmabufRendererVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Whether `dri_directory` (normally /dev/dri) holds a GPU render node (renderD*).
bool has_render_node(const std::filesystem::path& dri_directory);

// Without a render node WebKit's DMA-BUF renderer draws every frame through software GL and hands
// it over slowly: the overview's first frame took some two seconds on such a machine, against under
// half a second in shared memory. Such a machine gets the shared-memory path; a value the user set
// stays.
// Call before GTK or WebKit start, while the process has one thread.
void choose_frame_transport(const std::filesystem::path& dri_directory = "/dev/dri");

}  // namespace corvane
