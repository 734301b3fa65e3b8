#include "shell/glib_log.h"

#include <glib.h>

#include <mutex>
#include <string>
#include <string_view>

#include "common/log.h"

namespace shell {
namespace {

logs::Level level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return logs::Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return logs::Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return logs::Level::Info;
    return logs::Level::Debug;
}

std::string_view field_text(const GLogField& field) {
    if (!field.value) return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_process_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    const logs::Level level = level_of(flags);
    // Handled either way: a record below the level is dropped, as the
    // program's own would be.
    if (!logs::enabled(level)) return G_LOG_WRITER_HANDLED;
    std::string_view domain = "glib";
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN" && fields[i].value) domain = field_text(fields[i]);
        else if (key == "MESSAGE") message = field_text(fields[i]);
    }
    logs::write(level, domain, std::string(message));
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
    // GLib takes one writer for the life of the process and aborts on a second.
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_to_process_log, nullptr, nullptr); });
}

}  // namespace shell
