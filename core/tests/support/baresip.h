#pragma once
// baresip 1.0.0 as a real peer for call tests: a private network to run it
// in, the user agent itself with a tone of its own and a recording of what it
// hears, and the WAV reading and tone measure to check either side's audio.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

// baresip 1.0.0 will not use loopback alone: it and whatever calls it run in
// a network namespace of their own, where a veth carries 127.0.0.2 as its
// address, so that every packet still stays on 127.0.0.0/8. The calling
// thread enters it; threads and processes started from that thread while it
// is inside stay there. Needs root; ok() says whether it worked.
class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;
    bool ok() const { return ok_; }

private:
    std::string name_;
    int outer_ = -1;
    bool ok_ = false;
};

// baresip answering at once on a free port of 127.0.0.1, sending a sine of
// `tone_hz` and writing what it hears into WAV files (its sndfile module),
// stopped by pid.
class Baresip {
public:
    struct Options {
        bool tcp = false;
        unsigned tone_hz = 1000;
        // Go on its account line (";mediaenc=srtp-mand" and the like); any
        // also loads its SRTP module.
        std::string account_params;
        // ICE on its media (its ice module, medianat=ice).
        bool ice = false;
        // A STUN server ("host:port") whose mapping of its media sockets its
        // SDP names (its stun module, medianat=stun); none when empty.
        std::string stun_server;
        // A URI it calls once it is up, instead of only answering.
        std::string dial;
        // Its codec modules, in the order it offers them.
        std::vector<std::string> codecs = {"g711"};
    };
    explicit Baresip(Options options);
    ~Baresip();
    Baresip(const Baresip&) = delete;
    Baresip& operator=(const Baresip&) = delete;

    // Ends baresip; it closes its recordings on the way out.
    void stop();

    std::string uri() const;
    std::string log_text() const;
    // The file of what baresip decoded from its peer.
    std::filesystem::path heard_file() const;

private:
    // Writes its configuration for port_ and starts it; true once it is
    // ready on that port, false (pid_ -1 when it ended) otherwise.
    bool start();

    TempDir dir_;
    Options options_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

struct Pcm {
    unsigned rate = 0;
    std::vector<std::int16_t> samples;
};

// 16-bit PCM from a WAV file (its first channel), or nothing.
Pcm read_wav(const std::filesystem::path& path);

// The share of the signal's power at `hz` over the middle of the recording
// (1 for a pure tone there, near 0 for silence or another tone), and its RMS.
std::pair<double, double> tone_share(const Pcm& pcm, double hz);

}  // namespace testsupport
