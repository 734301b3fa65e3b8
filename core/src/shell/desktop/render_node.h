#pragma once
// Whether the machine has a GPU to composite the web view with.

#include <filesystem>

namespace desktop {

// True when `dri` (the kernel's DRM device folder) holds a render node, the
// device through which GL reaches a GPU driver. Without one WebKit
// composites with software GL, which redraws the composited frame on the
// processor at every change and costs more than painting the page without
// compositing.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace desktop
