#include "shell/desktop/registration.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "shell/desktop/embedded_assets.h"
#include "shell/desktop_entry.h"
#include "shell/manifest.h"

namespace desktop {

namespace fs = std::filesystem;

namespace {

orl::Status write_file(const fs::path& path, const std::string& content) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return orl::make_error(fmt::format("create {}: {}", path.parent_path().string(), ec.message()));
    const fs::path temp = path.string() + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) return orl::make_error(fmt::format("write {}: failed", temp.string()));
    }
    fs::rename(temp, path, ec);
    if (ec) return orl::make_error(fmt::format("write {}: {}", path.string(), ec.message()));
    return {};
}

fs::path applications_dir() { return fs::path(g_get_user_data_dir()) / "applications"; }
fs::path autostart_file() { return fs::path(g_get_user_config_dir()) / "autostart" / shell::desktop_file_name(); }

}  // namespace

std::string executable_path() {
    std::error_code ec;
    const auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("orlentic") : path.string();
}

orl::Status register_url_schemes() {
    const fs::path entry = applications_dir() / shell::desktop_file_name();
    if (auto written = write_file(entry, shell::launcher_entry_text(executable_path())); !written) return written;
    const fs::path icon = fs::path(g_get_user_data_dir()) / "icons/hicolor/512x512/apps" /
                          (std::string(shell::manifest::kIdentifier) + ".png");
    if (auto written = write_file(icon, icon_png()); !written) return written;

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    if (!info) return orl::make_error(fmt::format("{}: not a valid desktop entry", entry.string()));
    orl::Status status;
    for (const char* scheme : shell::manifest::kDeepLinkSchemes) {
        GError* error = nullptr;
        const std::string type = fmt::format("x-scheme-handler/{}", scheme);
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
            status = orl::make_error(fmt::format("{}: {}", scheme, error ? error->message : "refused"));
            if (error) g_error_free(error);
            break;
        }
    }
    g_object_unref(info);
    return status;
}

void notify_associations_changed() {
    const std::string dir = applications_dir().string();
    gchar* tool = g_find_program_in_path("update-desktop-database");
    if (!tool) return;
    gchar* argv[] = {tool, const_cast<gchar*>("-q"), const_cast<gchar*>(dir.c_str()), nullptr};
    g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                  nullptr, nullptr);
    g_free(tool);
}

orl::Status enable_autostart() { return write_file(autostart_file(), shell::autostart_entry_text(executable_path())); }

orl::Status disable_autostart() {
    std::error_code ec;
    fs::remove(autostart_file(), ec);
    if (ec) return orl::make_error(fmt::format("remove {}: {}", autostart_file().string(), ec.message()));
    return {};
}

bool autostart_enabled() {
    std::error_code ec;
    return fs::exists(autostart_file(), ec);
}

}  // namespace desktop
