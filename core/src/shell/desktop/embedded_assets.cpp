#include "shell/desktop/embedded_assets.h"

#include <gio/gio.h>

#include "shell/desktop/glib_holders.h"

#include <array>
#include <utility>

namespace desktop {

namespace {

constexpr const char* kRoot = "/com/zentavir/orlentic";

std::optional<std::string> lookup(const std::string& resource_path) {
    const GBytesRef bytes(g_resources_lookup_data(resource_path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    return std::string(data ? data : "", size);
}

}  // namespace

std::optional<std::string> ui_asset(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find("..") != std::string_view::npos) return std::nullopt;
    return lookup(std::string(kRoot) + "/ui" + std::string(path));
}

std::string logo_png() { return lookup(std::string(kRoot) + "/brand/logo.png").value_or(""); }
std::string light_logo_png() { return lookup(std::string(kRoot) + "/brand/logo-light.png").value_or(""); }
std::string icon_png() { return lookup(std::string(kRoot) + "/brand/icon.png").value_or(""); }
std::string webkit_bridge_script() { return lookup(std::string(kRoot) + "/bridge/webkit-shim.js").value_or(""); }
std::string test_bridge_script() { return lookup(std::string(kRoot) + "/bridge/ws-shim.js").value_or(""); }

std::string mime_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    for (const auto& [ext, type] : kTypes)
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
    return "application/octet-stream";
}

}  // namespace desktop
