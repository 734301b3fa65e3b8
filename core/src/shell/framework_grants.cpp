#include "shell/framework_grants.h"

#include <algorithm>
#include <set>
#include <string>

#include "shell/manifest.h"

namespace shell {

namespace {

struct Area {
    const char* prefix;
    std::initializer_list<const char*> commands;
};

const std::set<std::string, std::less<>>& granted_keys() {
    static const std::set<std::string, std::less<>> keys = [] {
        const Area areas[] = {
            {"app", {"version", "name", "identifier", "bundle_type", "register_listener", "remove_listener",
                     "framework_version"}},
            {"event", {"emit", "emit_to", "listen", "unlisten"}},
            {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
            {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                      "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
                      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
                      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
            {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                      "resolve_directory"}},
            {"resources", {"close"}},
            {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
            {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size",
                         "create_webview_window"}},
            {"window", {"available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                        "inner_position", "inner_size", "is_always_on_top", "is_closable", "is_decorated",
                        "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                        "outer_position", "outer_size", "primary_monitor", "scale_factor", "theme", "title",
                        "internal_toggle_maximize", "center", "set_fullscreen", "set_min_size", "set_resizable",
                        "set_size", "unmaximize", "close", "show", "unminimize", "set_focus", "set_position",
                        "start_dragging"}},
            {"analytics", {"track_event"}},
            {"autostart", {"enable", "disable", "is_enabled"}},
            {"deep-link", {"get_current"}},
            {"dialog", {"message", "open", "save"}},
            {"notification", {"batch", "cancel", "check_permissions", "create_channel", "delete_channel",
                              "get_active", "get_pending", "is_permission_granted", "list_channels", "notify",
                              "permission_state", "register_action_types", "register_listener", "remove_active",
                              "request_permission", "show"}},
            {"process", {"exit", "restart"}},
            // No `execute`: the transcriber sidecar is not shipped on this platform.
            {"shell", {"open"}},
            {"updater", {"check", "download", "download_and_install", "install"}},
        };
        std::set<std::string, std::less<>> out;
        for (const auto& area : areas)
            for (const char* command : area.commands) out.insert(std::string("plugin:") + area.prefix + "|" + command);
        return out;
    }();
    return keys;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

bool is_framework_command(std::string_view name) { return starts_with(name, "plugin:"); }

bool framework_command_granted(std::string_view key, std::string_view window_label, bool local_page) {
    if (!local_page) return false;
    if (window_label != manifest::kMainWindowLabel && window_label != manifest::kFloatingWindowLabel) return false;
    return granted_keys().count(key) != 0;
}

bool shell_open_allowed(std::string_view url) {
    // A blank or a control character could split the URL or hide its real
    // target from the user; no URL the page opens needs one.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    for (std::string_view prefix : {"https://", "http://", "mailto:", "tel:", "sip:", "sips:"})
        if (starts_with(url, prefix)) return true;
    return false;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The field's name as a mail program reads it: percent-decoded, lower case.
std::string field_name(std::string_view field) {
    const std::string_view encoded = field.substr(0, field.find('='));
    std::string name;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        char c = encoded[i];
        if (c == '%' && i + 2 < encoded.size() && hex_value(encoded[i + 1]) >= 0 && hex_value(encoded[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(encoded[i + 1]) * 16 + hex_value(encoded[i + 2]));
            i += 2;
        }
        name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return name;
}

bool fills_in_a_message(std::string_view name) {
    for (std::string_view kept : {"to", "cc", "bcc", "subject", "body", "in-reply-to"})
        if (name == kept) return true;
    return false;
}

}  // namespace

std::string shell_open_target(std::string_view url) {
    if (!starts_with(url, "mailto:")) return std::string(url);
    const std::size_t question = url.find('?');
    if (question == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, question));
    std::string_view fields = url.substr(question + 1);
    char separator = '?';
    while (!fields.empty()) {
        const std::size_t amp = fields.find('&');
        const std::string_view field = fields.substr(0, amp);
        if (fills_in_a_message(field_name(field))) {
            out.push_back(separator);
            out.append(field);
            separator = '&';
        }
        if (amp == std::string_view::npos) break;
        fields.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace shell
