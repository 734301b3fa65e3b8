#pragma once
// linphone 5.1's console phone (linphonec) as a real peer for call tests:
// it plays a WAV file of a tone into its calls and records what it hears
// (its file mode, for want of a sound card), answers at once, and may keep
// only some of its codecs. Run inside a PrivateNetwork (support/baresip.h)
// as baresip is; stopped by pid.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

class Linphone {
public:
    struct Options {
        unsigned tone_hz = 1000;
        // The codecs it keeps, as its list names them ("opus", "PCMU");
        // empty keeps its own default list.
        std::vector<std::string> codecs;
        // A URI it calls once it is up, instead of only answering.
        std::string dial;
    };
    explicit Linphone(Options options);
    ~Linphone();
    Linphone(const Linphone&) = delete;
    Linphone& operator=(const Linphone&) = delete;

    bool running() const { return pid_ > 0; }
    void stop();

    std::string uri() const;
    std::string log_text() const;
    // What it heard in its calls.
    std::filesystem::path heard_file() const { return dir_ / "heard.wav"; }

private:
    void command(const std::string& line);

    TempDir dir_;
    Options options_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int input_ = -1;  // its standard input, where its commands go
};

}  // namespace testsupport
