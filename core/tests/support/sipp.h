#pragma once
// A sipp process running one scenario on 127.0.0.1, for the stack's and the
// engine's call tests: the scenario text goes into a folder of its own, sipp
// gets free ports for SIP, media and its control socket, and is stopped by
// pid when the test is done with it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testsupport {

// Ports for one sipp run on 127.0.0.1 that do not overlap: its SIP port,
// the first of its four media ports (RTP, RTCP and their video pair) and its
// control socket's. Free at the time of asking only: a run that finds one
// taken ends with "in use" and is started again on others.
struct SippPorts {
    std::uint16_t sip = 0;
    std::uint16_t media = 0;
    std::uint16_t control = 0;
};
SippPorts free_sipp_ports();

// Whether sipp process `pid` holds its SIP and media ports, read from the
// kernel's socket tables.
bool sipp_ready(pid_t pid, const SippPorts& ports);

class Sipp {
public:
    enum class Transport { Udp, Tcp };

    // `remote` empty: sipp waits for a call (UAS); otherwise "host:port" it calls.
    // `extra` is appended to sipp's arguments (for example "-s", "alice");
    // a "-p" there is the SIP port sipp must take (a peer calling from an
    // address the test chose), in place of a free one.
    Sipp(const std::string& scenario_xml, Transport transport, const std::string& remote = "",
         const std::vector<std::string>& extra = {});
    ~Sipp();
    Sipp(const Sipp&) = delete;
    Sipp& operator=(const Sipp&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for sipp to end; its exit status (0: the call went as written), -1 on time-out.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // The messages sipp sent and received, and its error log.
    std::string messages() const;

private:
    bool spawn(std::vector<std::string>& args, const SippPorts& ports);

    TempDir dir_;
    std::uint16_t port_ = 0;
    std::uint16_t media_port_ = 0;
    pid_t pid_ = -1;
    int status_ = -1;
};

// Sends `sipp` an INFO in its call `call_id`, from a socket of the test's:
// the cue a scenario holds on with <recv request="INFO"/>, in place of a
// pause that guesses how long the test takes. sipp finds the call by its
// Call-ID alone. The INFO goes unanswered.
void send_cue(const Sipp& sipp, const std::string& call_id);

}  // namespace testsupport
