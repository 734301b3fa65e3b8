#include "shell/desktop_entry.h"

#include <fmt/format.h>

#include "shell/manifest.h"

namespace shell {

std::string quote_exec_argument(std::string_view arg) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    const bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string quoted;
    if (needs_quotes) quoted += '"';
    for (char c : arg) {
        if (c == '%') {
            quoted += "%%";
            continue;
        }
        if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        quoted += c;
    }
    if (needs_quotes) quoted += '"';

    // The file format's own escaping of string values applies on top.
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

std::string desktop_file_name() { return fmt::format("{}.desktop", manifest::kIdentifier); }

std::string launcher_entry_text(const std::string& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Comment={}\n"
        "Exec={} %u\n"
        "Icon={}\n"
        "Terminal=false\n"
        "Categories=Network;Telephony;\n"
        "MimeType=x-scheme-handler/sip;x-scheme-handler/sips;x-scheme-handler/tel;\n"
        "StartupWMClass={}\n",
        manifest::kProductName, manifest::kDescription, quote_exec_argument(executable), manifest::kIdentifier,
        manifest::kIdentifier);
}

std::string autostart_entry_text(const std::string& executable) {
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        manifest::kProductName, quote_exec_argument(executable), manifest::kIdentifier);
}

}  // namespace shell
