#pragma once
// A kamailio registrar on 127.0.0.1 for the engine's tests: free ports for
// UDP, TCP and TLS, digest authentication for three users (alice/alicepw,
// bob/bobpw, carol/carolpw), a certificate from a throwaway CA, and a log the tests read to
// see what the registrar was sent. Started by the test, stopped by pid.
// It may also cap the lifetime of bindings and route calls to the users
// registered with it, and be killed and started again on the same ports.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace testsupport {

class Kamailio {
public:
    struct Options {
        std::string cert_names = "IP:127.0.0.1";  // subjectAltName of the server's certificate
        unsigned max_expires = 0;                 // 0: kamailio's own cap
        bool routes_calls = false;                // INVITE and MESSAGE go to the registered user
        bool challenges_calls = false;            // with routes_calls: alice's INVITEs are challenged (407) first
        std::string did;                          // with routes_calls: a number whose calls go to alice, under that number
        bool message_summary = false;             // a presence server of message-summary (PUBLISH, SUBSCRIBE)
        // With routes_calls: a presence server of dialog states that publishes
        // the calls it routes (pua_dialoginfo, with Call-ID and tags), and
        // picks up the call ringing at <ext> when *8<ext> is dialled, by
        // Replaces naming the ringing dialog as the callee's 18x gave it.
        bool dialog_state = false;
    };

    // `cert_names` is the subjectAltName of the server's certificate.
    explicit Kamailio(const std::string& cert_names = "IP:127.0.0.1");  // throws when it does not come up
    explicit Kamailio(const Options& options);
    ~Kamailio();
    Kamailio(const Kamailio&) = delete;
    Kamailio& operator=(const Kamailio&) = delete;

    std::uint16_t udp_port() const { return udp_port_; }  // TCP listens on the same port
    std::uint16_t tls_port() const { return tls_port_; }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

    // Kills kamailio and its children at once (SIGKILL): nothing is
    // unregistered, connections are reset.
    void kill_hard();
    // Starts it again on the same ports, with no bindings; throws when it
    // does not come up.
    void restart();

    std::string log_text() const;
    // Waits until the log holds `needle`; false on time-out.
    ::testing::AssertionResult wait_log(const std::string& needle,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // True once the log holds `needle` at least `count` times.
    ::testing::AssertionResult wait_log_count(const std::string& needle, std::size_t count,
                                              std::chrono::milliseconds timeout) const;

private:
    std::string config(const Options& options) const;
    void start(bool fresh_log);

    TempDir dir_;
    std::uint16_t udp_port_ = 0;
    std::uint16_t tls_port_ = 0;
    pid_t pid_ = -1;
};

// A port that is free on 127.0.0.1 for both UDP and TCP at the time of asking.
std::uint16_t free_port();

// The first of `count` consecutive ports free on 127.0.0.1 for UDP at the
// time of asking, as sipp's media needs: RTP, RTCP and their video pair.
std::uint16_t free_port_run(int count);

}  // namespace testsupport
