/*
 * Turns each diagnostic that ALSA or JACK raises into one debug log line, through plain C
 * callbacks installed once for the process.
 */
#include "sip/media/sound_library_messages.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/log.h"

namespace media {

namespace {

constexpr const char* kLogTarget = "media::sound_library";

void alsa_message(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    // A longer message is cut to 511 characters plus the terminator, since vsnprintf never writes
    // past the buffer.
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    // Only a nonzero code has an error text worth appending.
    if (err != 0)
        LOG_DEBUG(kLogTarget, "ALSA {}:{}:({}) {}: {}", file ? file : "?", line, function ? function : "?", text,
                  snd_strerror(err));
    else
        LOG_DEBUG(kLogTarget, "ALSA {}:{}:({}) {}", file ? file : "?", line, function ? function : "?", text);
}

void jack_message(const char* text) { LOG_DEBUG(kLogTarget, "JACK {}", text ? text : ""); }

}  // namespace

void route_sound_library_messages() {
    // A concurrent second caller waits here until the handlers are in place.
    static std::once_flag installed;
    std::call_once(installed, [] {
        snd_lib_error_set_handler(&alsa_message);
        jack_set_error_function(&jack_message);
        jack_set_info_function(&jack_message);
    });
}

}  // namespace media
