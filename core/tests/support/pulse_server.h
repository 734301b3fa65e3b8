#pragma once
// A private PulseAudio server for the tests of the sound path: started by
// the test with its socket in a folder of its own (no port, no session bus),
// two speakers and a microphone on null sinks, stopped by pid. What the
// microphone hears is what is played into the "micfeed" sink; what a speaker
// plays is recorded from its monitor.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

class PulseServer {
public:
    // The sinks and sources it starts with, their descriptions in brackets:
    // "speaker" [Speaker] (the default sink), "headset" [Headset], "micfeed"
    // [MicFeed], and the source "mic" [Microphone] (the default source),
    // which hears what "micfeed" plays.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // Empty when the server runs, else why not (for the skip message).
    const std::string& failure() const { return failure_; }
    // For PULSE_SERVER.
    std::string address() const;
    pid_t pid() const { return pid_; }

    // pactl against this server; its output, or nothing when it failed.
    std::optional<std::string> pactl(const std::vector<std::string>& args) const;
    // Kills the server at once (SIGKILL), as a crash or a restart would.
    void kill_hard();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string failure_;
};

// A pulseaudio-utils program (paplay, parec) against `server`, stopped by pid
// with SIGINT, which lets parec finish its file.
class PulseClient {
public:
    PulseClient(const PulseServer& server, std::vector<std::string> args);
    ~PulseClient();
    PulseClient(const PulseClient&) = delete;
    PulseClient& operator=(const PulseClient&) = delete;
    bool running() const { return pid_ > 0; }
    void stop();

private:
    pid_t pid_ = -1;
};

// A mono 16 kHz WAV of a sine at `hz`, `seconds` long.
void write_tone_wav(const std::filesystem::path& path, double hz, double seconds);

}  // namespace testsupport
