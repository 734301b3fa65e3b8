// Whether the web view composites: only where the machine has a GPU render
// node, since software GL costs more than painting without compositing.
#include "shell/desktop/render_node.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(RenderNode, FoundOnlyAmongTheDriDevices) {
    const auto root = std::filesystem::path(testing::TempDir()) / "orlentic-render-node";
    std::filesystem::remove_all(root);
    struct Case {
        const char* name;
        std::vector<std::string> devices;  // none: the folder is missing
        bool folder;
        bool expected;
    };
    const std::vector<Case> cases{
        {"no DRM folder (a VM without a GPU)", {}, false, false},
        {"an empty DRM folder", {}, true, false},
        {"a display controller without a render node", {"card0"}, true, false},
        {"a GPU's card and render node", {"by-path", "card0", "renderD128"}, true, true},
        {"a render node alone", {"renderD129"}, true, true},
    };
    for (const auto& c : cases) {
        const auto dri = root / c.name;
        if (c.folder) std::filesystem::create_directories(dri);
        for (const auto& device : c.devices) std::ofstream(dri / device).put('\n');
        EXPECT_EQ(desktop::has_render_node(dri), c.expected) << c.name;
    }
    std::filesystem::remove_all(root);
}

}  // namespace
