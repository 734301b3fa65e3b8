#include "shell/desktop/registration.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "shell/desktop/embedded_assets.h"
#include "shell/desktop/glib_holders.h"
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

// Writes the file only when it does not hold `content` already; answers
// whether it wrote.
orl::Result<bool> write_file_when_changed(const fs::path& path, const std::string& content) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!in.bad() && current == content) return false;
        }
    }
    if (auto written = write_file(path, content); !written) return written.error();
    return true;
}

bool is_default_for(const char* type, const char* desktop_id) {
    const GRef<GAppInfo> current(g_app_info_get_default_for_type(type, FALSE));
    if (!current) return false;
    const char* id = g_app_info_get_id(current.get());
    return id && std::string(id) == desktop_id;
}

fs::path applications_dir() { return fs::path(g_get_user_data_dir()) / "applications"; }
fs::path autostart_file() { return fs::path(g_get_user_config_dir()) / "autostart" / shell::desktop_file_name(); }

}  // namespace

std::string executable_path() {
    std::error_code ec;
    const auto path = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("orlentic") : path.string();
}

orl::Result<bool> register_url_schemes() {
    const fs::path entry = applications_dir() / shell::desktop_file_name();
    auto entry_written = write_file_when_changed(entry, shell::launcher_entry_text(executable_path()));
    if (!entry_written) return entry_written.error();
    const fs::path icon = fs::path(g_get_user_data_dir()) / "icons/hicolor/512x512/apps" /
                          (std::string(shell::manifest::kIdentifier) + ".png");
    auto icon_written = write_file_when_changed(icon, icon_png());
    if (!icon_written) return icon_written.error();
    bool changed = *entry_written || *icon_written;

    const GRef<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(entry.c_str()));
    if (!info) return orl::make_error(fmt::format("{}: not a valid desktop entry", entry.string()));
    const std::string desktop_id = shell::desktop_file_name();
    for (const char* scheme : shell::manifest::kDeepLinkSchemes) {
        const std::string type = fmt::format("x-scheme-handler/{}", scheme);
        if (is_default_for(type.c_str(), desktop_id.c_str())) continue;
        GErrorHolder error;
        if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), type.c_str(), error.out()))
            return orl::make_error(fmt::format("{}: {}", scheme, error.message_or("refused")));
        changed = true;
    }
    return changed;
}

void notify_associations_changed() {
    const std::string dir = applications_dir().string();
    const GText tool(g_find_program_in_path("update-desktop-database"));
    if (!tool) return;
    gchar* argv[] = {tool.get(), const_cast<gchar*>("-q"), const_cast<gchar*>(dir.c_str()), nullptr};
    g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                  nullptr, nullptr);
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
