#include "support/kamailio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/socket_table.h"
#include "support/test_ca.h"
#include "support/wait.h"

extern char** environ;

namespace testsupport {

namespace {

std::uint16_t bound_port(int type, std::uint16_t port) {
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::uint16_t result = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        socklen_t len = sizeof addr;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) result = ntohs(addr.sin_port);
    }
    ::close(fd);
    return result;
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
}

void run_openssl(const std::string& args) {
    const std::string command = "openssl " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + args);
}

bool tcp_listening(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

std::uint16_t free_port() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::uint16_t port = bound_port(SOCK_STREAM, 0);
        if (port && bound_port(SOCK_DGRAM, port) == port) return port;
    }
    throw std::runtime_error("no free port");
}

std::uint16_t free_port_run(int count) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::uint16_t first = free_port();
        if (first + count - 1 > 65535) continue;
        bool all = true;
        for (int n = 1; n < count && all; ++n)
            all = bound_port(SOCK_DGRAM, static_cast<std::uint16_t>(first + n)) == first + n;
        if (all) return first;
    }
    throw std::runtime_error("no free run of ports");
}

Kamailio::Kamailio(const std::string& cert_names) : Kamailio(Options{cert_names}) {}

Kamailio::Kamailio(const Options& options) {
    const std::string& cert_names = options.cert_names;
    const std::string d = dir_.path().string();
    run_openssl("req -x509 " + std::string(kNewKey) + " -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj /CN=Orlentic-Test-CA");
    run_openssl("req " + std::string(kNewKey) + " -keyout " + d + "/srv.key -out " + d + "/srv.csr -subj /CN=127.0.0.1");
    write_file(dir_ / "ext.cnf", "subjectAltName=" + cert_names + "\n");
    run_openssl("x509 -req -in " + d + "/srv.csr -CA " + d + "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " +
                d + "/srv.pem -days 2 -extfile " + d + "/ext.cnf");
    write_file(dir_ / "tls.cfg", "[server:default]\nmethod = TLSv1.2+\nverify_certificate = no\n"
                                 "require_certificate = no\nprivate_key = " + d + "/srv.key\ncertificate = " + d +
                                 "/srv.pem\n[client:default]\nverify_certificate = no\nrequire_certificate = no\n");

    // kamailio takes its ports from the configuration: ports free a moment
    // ago may be taken by the time it binds them, so a start that fails to
    // bind is tried again on others.
    if (options.dialog_state) {
        // pua checks its table's version at start, through db_text, though it
        // keeps what it publishes in memory.
        std::filesystem::create_directories(dir_ / "db");
        for (const char* table : {"pua", "version"})
            std::filesystem::copy_file(std::filesystem::path("/usr/share/kamailio/dbtext/kamailio") / table,
                                       dir_ / "db" / table);
    }
    for (int attempt = 1;; ++attempt) {
        udp_port_ = free_port();
        do tls_port_ = free_port();
        while (tls_port_ == udp_port_);
        write_file(dir_ / "kamailio.cfg", config(options));
        try {
            start(true);
            return;
        } catch (const std::runtime_error&) {
            const bool bind_failed = pid_ <= 0 && log_text().find("Address already in use") != std::string::npos;
            if (!bind_failed || attempt == 5) throw;
        }
    }
}

std::string Kamailio::config(const Options& options) const {
    const std::string d = dir_.path().string();
    std::ostringstream cfg;
    // One UDP worker: with two, a 180 and the 200 sent right after it could be
    // relayed by different workers and reach the caller in the wrong order.
    cfg << "#!KAMAILIO\ndebug=2\nlog_stderror=yes\nchildren=1\ntcp_children=2\nauto_aliases=no\n"
        << "listen=udp:127.0.0.1:" << udp_port_ << "\nlisten=tcp:127.0.0.1:" << udp_port_
        << "\nenable_tls=yes\nlisten=tls:127.0.0.1:" << tls_port_ << "\n"
        << "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n";
    for (const char* m : {"kex", "tm", "sl", "pv", "xlog", "usrloc", "registrar", "auth", "tls", "textops", "siputils"})
        cfg << "loadmodule \"" << m << ".so\"\n";
    cfg << "modparam(\"tls\", \"config\", \"" << d << "/tls.cfg\")\n";
    const bool presence = options.message_summary || options.dialog_state;
    // Before any module that opens a database through it.
    if (options.dialog_state) cfg << "loadmodule \"db_text.so\"\n";
    if (presence)
        // Published states and subscriptions in memory alone: no database.
        cfg << "loadmodule \"presence.so\"\n"
            << "modparam(\"presence\", \"publ_cache\", 2)\nmodparam(\"presence\", \"subs_db_mode\", 0)\n";
    if (options.message_summary) cfg << "loadmodule \"presence_mwi.so\"\n";
    if (options.dialog_state)
        cfg << "loadmodule \"presence_dialoginfo.so\"\nloadmodule \"rr.so\"\nloadmodule \"dialog.so\"\n"
            << "loadmodule \"pua.so\"\nloadmodule \"pua_dialoginfo.so\"\nloadmodule \"htable.so\"\n"
            << "modparam(\"pua\", \"db_url\", \"text://" << d << "/db\")\n"
            << "modparam(\"pua\", \"db_mode\", 0)\n"
            << "modparam(\"pua\", \"outbound_proxy\", \"sip:127.0.0.1:" << udp_port_ << "\")\n"
            << "modparam(\"htable\", \"htable\", \"ringing=>size=4;\")\n"
            // Published under the parties' own names, the pickup's callee too.
            << "modparam(\"pua_dialoginfo\", \"use_pubruri_avps\", 1)\n"
            << "modparam(\"pua_dialoginfo\", \"pubruri_caller_avp\", \"$avp(pubruri_caller)\")\n"
            << "modparam(\"pua_dialoginfo\", \"pubruri_callee_avp\", \"$avp(pubruri_callee)\")\n"
            // A document with no dialog up, rather than none, for a party nothing was published of.
            << "modparam(\"presence_dialoginfo\", \"force_dummy_dialog\", 1)\n";
    if (options.max_expires > 0) {
        // Its own floor (60 s) would otherwise hold a shorter cap up.
        cfg << "modparam(\"registrar\", \"min_expires\", " << std::min(options.max_expires, 60u) << ")\n";
        cfg << "modparam(\"registrar\", \"max_expires\", " << options.max_expires << ")\n";
    }
    cfg << "request_route {\n";
    if (presence)
        cfg << R"KAM(    if (is_method("PUBLISH")) { xlog("L_NOTICE", "PUBLISH $ru\n"); handle_publish(); exit; }
    if (is_method("SUBSCRIBE")) { xlog("L_NOTICE", "SUBSCRIBE $hdr(Event) $ru\n"); handle_subscribe(); exit; }
)KAM";
    if (options.routes_calls && options.dialog_state)
        cfg << R"KAM(    if (has_totag() && loose_route()) {
        if (is_method("BYE")) xlog("L_NOTICE", "BYE $ru\n");
        t_relay();
        exit;
    }
)KAM";
    if (options.routes_calls)
        cfg << R"KAM(    if (has_totag()) {
        if (is_method("ACK")) { forward(); exit; }
        t_relay();
        exit;
    }
    if (is_method("ACK")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("CANCEL")) { if (t_check_trans()) t_relay(); exit; }
    if (is_method("INVITE|MESSAGE")) {
)KAM";
    if (options.routes_calls && options.challenges_calls)
        cfg << R"KAM(        if (is_method("INVITE") && $fU == "alice") {
            if (!pv_auth_check("$fd", "alicepw", "0", "0")) { auth_challenge("$fd", "0"); exit; }
            xlog("L_NOTICE", "CALLAUTHOK $fU\n");
            consume_credentials();
        }
)KAM";
    if (options.routes_calls && !options.did.empty())
        cfg << "        $var(did) = 0;\n        if ($rU == \"" << options.did
            << "\") { $var(did) = 1; $rU = \"alice\"; }\n";
    if (options.routes_calls && options.dialog_state)
        cfg << R"KAM(        $var(pickup) = 0;
        if (is_method("INVITE") && $rU =~ "^[*]8") {
            $var(ext) = $(rU{s.substr,2,0});
            if ($sht(ringing=>$var(ext)) == $null) { sl_send_reply("404", "Nothing to pick up"); exit; }
            $var(pickup) = 1;
            $rU = $var(ext);
        }
)KAM";
    if (options.routes_calls)
        cfg << R"KAM(        if (!lookup("location")) { xlog("L_NOTICE", "NOTREG $rU\n"); sl_send_reply("404", "Not registered"); exit; }
)KAM";
    if (options.routes_calls && !options.did.empty())
        cfg << "        if ($var(did) == 1) $rU = \"" << options.did << "\";\n";
    if (options.routes_calls && options.dialog_state)
        cfg << R"KAM(        if (is_method("INVITE")) {
            if ($var(pickup) == 1) {
                append_hf("Replaces: $sht(ringing=>$var(ext));early-only\r\n");
                xlog("L_NOTICE", "PICKUP $var(ext) $sht(ringing=>$var(ext))\n");
            }
            if ($hdr(Replaces) != $null) xlog("L_NOTICE", "REPLACES $hdr(Replaces)\n");
            $avp(pubruri_caller) = "sip:" + $fU + "@127.0.0.1";
            if ($var(pickup) == 1) $avp(pubruri_callee) = "sip:" + $var(ext) + "@127.0.0.1";
            else $avp(pubruri_callee) = "sip:" + $tU + "@127.0.0.1";
            record_route();
            dlg_manage();
            t_on_reply("RINGING");
        }
)KAM";
    if (options.routes_calls)
        cfg << R"KAM(
        xlog("L_NOTICE", "ROUTED $rm $rU\n");
        t_relay();
        exit;
    }
)KAM";
    cfg << R"KAM(    if (!is_method("REGISTER")) { sl_send_reply("405", "Method Not Allowed"); exit; }
    $var(pw) = "";
    if ($fU == "alice") $var(pw) = "alicepw";
    if ($fU == "bob") $var(pw) = "bobpw";
    if ($fU == "carol") $var(pw) = "carolpw";
    if (!pv_auth_check("$fd", "$var(pw)", "0", "0")) {
        $var(rc) = $rc;
        if ($var(rc) == -2 || $var(rc) == -3) { xlog("L_NOTICE", "REGFAIL $fU\n"); sl_send_reply("403", "Forbidden"); exit; }
        auth_challenge("$fd", "0");
        exit;
    }
    xlog("L_NOTICE", "REGOK $fU proto=$pr expires=$hdr(Expires) ua=$ua\n");
    if (!save("location")) sl_reply_error();
}
)KAM";
    if (options.routes_calls && options.dialog_state)
        // The callee's own tag and the caller's, as a pickup's Replaces names them.
        cfg << R"KAM(onreply_route[RINGING] {
    if (t_check_status("18[0-9]") && $tt != $null) $sht(ringing=>$tU) = $ci + ";to-tag=" + $tt + ";from-tag=" + $ft;
}
)KAM";
    return cfg.str();
}

void Kamailio::start(bool fresh_log) {
    const std::string d = dir_.path().string();
    const std::string cfg_path = d + "/kamailio.cfg", log_path = d + "/kamailio.log";
    std::vector<std::string> args{"kamailio", "-f", cfg_path, "-DD", "-E", "-m", "32", "-M", "8", "-w", d};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(),
                                     O_WRONLY | O_CREAT | (fresh_log ? O_TRUNC : O_APPEND), 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // A group of its own, so that a hard kill takes its children too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int spawned = posix_spawnp(&pid_, "kamailio", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("cannot start kamailio");

    bool exited = false;
    const bool listening = wait_until("kamailio to listen", std::chrono::seconds(15), [&] {
        if (tcp_listening(udp_port_) && tcp_listening(tls_port_)) return true;
        int status = 0;
        exited = ::waitpid(pid_, &status, WNOHANG) == pid_;
        return exited;
    }, std::chrono::milliseconds(50));
    if (exited) {
        pid_ = -1;
        throw std::runtime_error("kamailio exited:\n" + log_text());
    }
    if (!listening) throw std::runtime_error("kamailio did not start");
}

void Kamailio::kill_hard() {
    if (pid_ <= 0) return;
    // A worker that dies before the listener resets our connection while
    // the listener can still accept the client's next one, and what the
    // client sends on that is lost with it. So the group is frozen, and the
    // listeners' holders die first: a process closes its listening sockets
    // (opened at start) before the connections it holds.
    ::kill(-pid_, SIGSTOP);
    for (pid_t member : group_members(pid_))
        if (listens_on(member, udp_port_) || listens_on(member, tls_port_)) ::kill(member, SIGKILL);
    (void)wait_until("kamailio's listeners to die", std::chrono::seconds(5),
                     [&] { return !anyone_listens_on(udp_port_) && !anyone_listens_on(tls_port_); },
                     std::chrono::milliseconds(20));
    ::kill(-pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // The children are gone once nothing listens on the ports any more.
    (void)wait_until("kamailio's children to die", std::chrono::seconds(2),
                     [&] { return !tcp_listening(udp_port_) && !tcp_listening(tls_port_); },
                     std::chrono::milliseconds(20));
}

void Kamailio::restart() {
    if (pid_ > 0) return;
    start(false);
}

Kamailio::~Kamailio() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    const bool ended = wait_until("kamailio to end", std::chrono::seconds(5),
                                  [&] { return ::waitpid(pid_, &status, WNOHANG) != 0; },
                                  std::chrono::milliseconds(50));
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

std::string Kamailio::log_text() const {
    std::ifstream in(dir_ / "kamailio.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

::testing::AssertionResult Kamailio::wait_log(const std::string& needle, std::chrono::milliseconds timeout) const {
    return wait_log_count(needle, 1, timeout);
}

::testing::AssertionResult Kamailio::wait_log_count(const std::string& needle, std::size_t count,
                                                    std::chrono::milliseconds timeout) const {
    const auto occurrences = [&] {
        const std::string text = log_text();
        std::size_t n = 0;
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    };
    return wait_until(fmt::format("kamailio to log \"{}\" {} time(s)", needle, count), timeout,
                      [&] { return occurrences() >= count; }, std::chrono::milliseconds(50));
}

}  // namespace testsupport
