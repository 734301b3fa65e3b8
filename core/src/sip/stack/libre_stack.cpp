// The stack on libre 1.1.0. Every libre object is created, used and freed on
// the loop thread (LibreLoop); the public operations hop onto it and wait.

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/log.h"
#include "sip/media/stun_mapping.h"
#include "sip/stack/digest.h"
#include "sip/stack/libre_calls.h"
#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_media.h"
#include "sip/stack/libre_presence.h"
#include "sip/stack/register_lifetime.h"
#include "sip/stack/required_extensions.h"
#include "sip/stack/sip_udp_socket.h"
#include "sip/stack/stack.h"
#include "sip/stack/tcp_no_delay.h"
#include "sip/stack/uri_transport.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>
extern "C" {
#include <re_dbg.h>
}

namespace sipstack {

namespace {

// Lets a std::unique_ptr hold a reference to a libre object.
struct MemDeref {
    void operator()(void* object) const { mem_deref(object); }
};

constexpr unsigned kMaxAccounts = 8;
constexpr unsigned kRefreshMarginSecs = 5;
constexpr std::uint64_t kShutdownGuardMs = 3000;
constexpr const char* kAllowHeader = "Allow: INVITE, ACK, BYE, CANCEL, OPTIONS, REFER, NOTIFY\r\n";
// The bodies we read: session descriptions, presence documents, transfer reports.
constexpr const char* kAcceptHeader =
    "Accept: application/sdp, application/pidf+xml, application/xpidf+xml, message/sipfrag\r\n";
// A registrar that drops every connection right after answering must not
// draw a REGISTER storm: a second loss this soon waits for the retry interval.
constexpr std::uint64_t kRecoveryGapMs = 30000;
constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
constexpr int kLogDebug = 5;

std::string to_string(const struct pl& pl) { return pl.p ? std::string(pl.p, pl.l) : std::string(); }

std::string host_text(const struct sa* sa) {
    if (!sa || !sa_isset(sa, SA_ADDR)) return {};
    char buf[64] = {0};
    if (sa_ntop(sa, buf, sizeof buf)) return {};
    return buf;
}

std::optional<TransportType> transport_of(enum sip_transp tp) {
    switch (tp) {
        case SIP_TRANSP_UDP: return TransportType::Udp;
        case SIP_TRANSP_TCP: return TransportType::Tcp;
        case SIP_TRANSP_TLS: return TransportType::Tls;
        default: return std::nullopt;
    }
}

enum sip_transp libre_transport(TransportType type) {
    switch (type) {
        case TransportType::Udp: return SIP_TRANSP_UDP;
        case TransportType::Tcp: return SIP_TRANSP_TCP;
        case TransportType::Tls: return SIP_TRANSP_TLS;
    }
    return SIP_TRANSP_NONE;
}

// Copies what a module needs out of a decoded libre message.
SipMessage describe(const struct sip_msg* msg, const std::uint8_t* bytes, std::size_t len) {
    SipMessage out;
    out.is_request = msg->req;
    out.method = to_string(msg->met);
    out.status_code = msg->scode;
    out.reason = to_string(msg->reason);
    if (sip_msg_hdr(msg, SIP_HDR_CSEQ)) {
        out.cseq_number = msg->cseq.num;
        out.cseq_method = to_string(msg->cseq.met);
    }
    out.call_id = to_string(msg->callid);
    for (struct le* le = list_head(&msg->hdrl); le; le = le->next) {
        const auto* hdr = static_cast<const struct sip_hdr*>(le->data);
        out.headers.emplace_back(to_string(hdr->name), to_string(hdr->val));
    }
    if (len <= kMaxPrintedMessage) out.printed.assign(reinterpret_cast<const char*>(bytes), len);
    return out;
}

std::string errno_text(int err) { return err ? std::string(std::strerror(err)) : std::string(); }

int dbg_level_for(int level) {
    if (level <= 1) return DBG_ERR;
    if (level == 2) return DBG_WARNING;
    if (level == 3) return DBG_NOTICE;
    if (level == 4) return DBG_INFO;
    return DBG_DEBUG;
}

int level_for_dbg(int dbg) {
    if (dbg <= DBG_ERR) return 1;
    if (dbg == DBG_WARNING) return 2;
    if (dbg == DBG_NOTICE) return 3;
    if (dbg == DBG_INFO) return 4;
    return 5;
}

thread_local bool g_thread_registered = false;

// The host a new TLS client connection must prove it is. libre creates the
// SSL object inside the send that opens the connection, and OpenSSL tells us
// of every new SSL object only through a process-wide callback; so the
// sender leaves the expected host here (loop thread only) and the callback
// attaches it to the SSL object it sees created next.
thread_local std::string g_pending_tls_host;

int ssl_host_index() {
    static const int index = SSL_get_ex_new_index(
        0, nullptr,
        [](void* parent, void*, CRYPTO_EX_DATA* ad, int idx, long, void*) {
            if (!parent || g_pending_tls_host.empty()) return;
            CRYPTO_set_ex_data(ad, idx, new std::string(std::move(g_pending_tls_host)));
            g_pending_tls_host.clear();
        },
        nullptr,
        [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(ptr); });
    return index;
}

bool is_ip_literal(const std::string& host) {
    struct sa sa;
    return sa_set_str(&sa, host.c_str(), 0) == 0;
}

std::string uri_host(const std::string& uri_text) {
    struct uri uri;
    struct pl pl;
    pl_set_str(&pl, uri_text.c_str());
    if (uri_decode(&uri, &pl)) return {};
    return to_string(uri.host);
}

}  // namespace

class LibreStack final : public Stack {
public:
    explicit LibreStack(LibreStackOptions options)
        : bind_address_(std::move(options.bind_address)), ca_file_(std::move(options.ca_file)),
          audio_(std::move(options.audio)) {
        tmr_init(&trace_timer_);
        loop_.set_after_work([this] { flush_traces(); });
    }
    ~LibreStack() override { (void)destroy(); }

    Status create() override {
        if (loop_.running()) return kEInvalidOp;
        shutting_down_ = false;
        finished_ = false;
        return loop_.start();
    }

    Status init(const UaConfig& ua, const LoggingConfig& log, const MediaConfig& media) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] {
            ice_ = media.enable_ice;
            status = init_on_loop(ua, log);
        });
        if (hop != kSuccess) return hop;
        if (status != kSuccess) return status;
        return media_.init(media, audio_);
    }

    void set_log_level(int level) override {
        // libre keeps one debug level for the process; the loop reads it and
        // the message log below, so both change there while the loop runs.
        auto apply = [this, level] {
            log_.level = level;
            log_.console_level = level;
            dbg_init(dbg_level_for(level), DBG_NONE);
        };
        if (!loop_.running() || loop_.run(apply) != kSuccess) apply();
    }

    Status register_module(const Module& module) override {
        Status status = kSuccess;
        Status hop = loop_.run([&] {
            for (const auto& m : modules_)
                if (m.name == module.name) {
                    status = kEInvalidOp;
                    return;
                }
            modules_.push_back(module);
            modules_.back().id = static_cast<int>(modules_.size()) - 1;
            std::stable_sort(modules_.begin(), modules_.end(),
                             [](const Module& a, const Module& b) { return a.priority < b.priority; });
        });
        return hop != kSuccess ? hop : status;
    }

    Status transport_create(TransportType type, const TransportConfig& config, int* transport_id) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] { status = transport_create_on_loop(type, config, transport_id); });
        return hop != kSuccess ? hop : status;
    }

    Status start() override { return loop_.running() && sip_ ? kSuccess : kEInvalidOp; }

    Status destroy() override {
        if (!loop_.running()) return kSuccess;
        loop_.stop([this] { begin_shutdown(); });
        media_.shutdown();
        return kSuccess;
    }

    void settle_trace() override {
        if (loop_.on_loop_thread()) flush_traces();
        else if (loop_.running()) (void)loop_.run([this] { flush_traces(); });
    }

    Status thread_register(const std::string&) override {
        g_thread_registered = true;
        return kSuccess;
    }
    bool thread_is_registered() override { return g_thread_registered || loop_.on_loop_thread(); }

    Status start_timer(std::chrono::milliseconds delay, std::function<void()> due) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] {
            if (shutting_down_ || !sip_) return;
            auto& timer = timers_.emplace_back();
            timer.owner = this;
            timer.self = std::prev(timers_.end());
            timer.due = std::move(due);
            tmr_init(&timer.tmr);
            const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
            tmr_start(&timer.tmr, ms, &LibreStack::on_timer, &timer);
            status = kSuccess;
        });
        return hop != kSuccess ? hop : status;
    }

    Status acc_add(const AccountConfig& config, bool, int* acc_id) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] { status = acc_add_on_loop(config, acc_id); });
        return hop != kSuccess ? hop : status;
    }

    Status acc_del(int acc_id) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] { status = acc_del_on_loop(acc_id); });
        return hop != kSuccess ? hop : status;
    }

    Status acc_set_registration(int acc_id, bool renew) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] {
            auto it = accounts_.find(acc_id);
            if (it == accounts_.end()) {
                status = kENotFound;
                return;
            }
            status = send_register(*it->second, renew ? it->second->cfg.reg_timeout : 0, true);
        });
        return hop != kSuccess ? hop : status;
    }

    Status acc_get_info(int acc_id, AccountInfo* info) override {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] {
            auto it = accounts_.find(acc_id);
            if (it == accounts_.end()) {
                status = kENotFound;
                return;
            }
            const Account& acc = *it->second;
            info->id = acc.id;
            info->acc_uri = acc.cfg.id;
            info->status = acc.status;
            info->status_text = acc.status_text;
            info->expires = static_cast<int>(acc.granted_expires);
            status = kSuccess;
        });
        return hop != kSuccess ? hop : status;
    }

    Status enum_calls(std::vector<int>* ids, unsigned max_count) override {
        return with_calls([&](LibreCalls& c) { return c.enum_calls(ids, max_count); });
    }
    Status call_get_info(int call_id, CallInfo* info) override {
        return with_calls([&](LibreCalls& c) { return c.get_info(call_id, info); });
    }
    Status call_hangup(int call_id, unsigned code, const std::string& reason) override {
        return with_calls([&](LibreCalls& c) { return c.hangup(call_id, code, reason); });
    }
    Status call_make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting, int* call_id) override {
        return with_calls([&](LibreCalls& c) {
            return c.make_call(acc_id, call_target(acc_id, dst_uri), setting.user_data, call_id);
        });
    }
    Status call_answer(int call_id, unsigned code, const std::string& reason) override {
        return with_calls([&](LibreCalls& c) { return c.answer(call_id, code, reason); });
    }
    Status call_set_hold(int call_id) override {
        return with_calls([&](LibreCalls& c) { return c.set_hold(call_id); });
    }
    Status call_reinvite(int call_id, unsigned options) override {
        return with_calls([&](LibreCalls& c) { return c.reinvite(call_id, options); });
    }
    Status call_xfer(int call_id, const std::string& dest_uri) override {
        return with_calls([&](LibreCalls& c) { return c.transfer(call_id, dest_uri); });
    }
    Status call_xfer_replaces(int call_id, int dest_call_id, unsigned) override {
        return with_calls([&](LibreCalls& c) { return c.transfer_replaces(call_id, dest_call_id); });
    }
    Status call_dial_dtmf(int call_id, const std::string& digits) override {
        return with_calls([&](LibreCalls& c) { return c.dial_dtmf(call_id, digits); });
    }
    Status call_get_stream_info(int call_id, unsigned med_idx, StreamInfo* info) override {
        return with_calls([&](LibreCalls& c) { return c.stream_info(call_id, med_idx, info); });
    }
    Status call_get_stream_stat(int call_id, unsigned med_idx, StreamStat* stat) override {
        return with_calls([&](LibreCalls& c) { return c.stream_stat(call_id, med_idx, stat); });
    }
    Status call_dump(int call_id, bool with_media, std::string* text) override {
        return with_calls([&](LibreCalls& c) { return c.dump(call_id, with_media, text); });
    }
    Status conf_connect(int source, int sink) override { return media_.conf_connect(source, sink); }
    Status conf_disconnect(int source, int sink) override { return media_.conf_disconnect(source, sink); }
    Status conf_adjust_rx_level(int slot, float level) override { return media_.conf_adjust_rx_level(slot, level); }
    Status conf_adjust_tx_level(int slot, float level) override { return media_.conf_adjust_tx_level(slot, level); }
    Status conf_get_signal_level(int slot, unsigned* tx_level, unsigned* rx_level) override {
        return media_.conf_get_signal_level(slot, tx_level, rx_level);
    }
    Status recorder_create(const std::string& path, int* recorder_id) override {
        return media_.recorder_create(path, recorder_id);
    }
    int recorder_get_conf_port(int recorder_id) override { return media_.recorder_get_conf_port(recorder_id); }
    Status recorder_destroy(int recorder_id) override { return media_.recorder_destroy(recorder_id); }
    Status set_snd_dev(int capture_dev, int playback_dev) override { return media_.set_snd_dev(capture_dev, playback_dev); }
    Status get_snd_dev(int* capture_dev, int* playback_dev) override {
        return media_.get_snd_dev(capture_dev, playback_dev);
    }
    Status set_null_snd_dev() override { return media_.set_null_snd_dev(); }
    Status aud_dev_refresh() override { return media_.aud_dev_refresh(); }
    unsigned aud_dev_count() override { return media_.aud_dev_count(); }
    Status aud_dev_get_info(unsigned index, AudioDevInfo* info) override { return media_.aud_dev_get_info(index, info); }
    Status codec_set_priority(const std::string& codec_id, std::uint8_t priority) override {
        return media_.codec_set_priority(codec_id, priority);
    }
    Status buddy_add(const BuddyConfig& config, int* buddy_id) override {
        return presence_op([&] { return presence_.buddy_add(config, buddy_id); });
    }
    Status buddy_del(int buddy_id) override { return presence_op([&] { return presence_.buddy_del(buddy_id); }); }
    Status buddy_get_info(int buddy_id, BuddyInfo* info) override {
        return presence_op([&] { return presence_.buddy_get_info(buddy_id, info); });
    }
    Status acc_set_online_status2(int acc_id, bool online, const RpidElement& element) override {
        // The stack's own accounts: an id it never gave out is refused here.
        return presence_op([&] {
            return accounts_.count(acc_id) ? presence_.set_online_status(acc_id, online, element) : kEInvalidArg;
        });
    }

private:
    // Calls go over the account's own transport unless the URI names one
    // or an outbound proxy leads the way.
    std::string call_target(int acc_id, const std::string& dst_uri) const {
        auto it = accounts_.find(acc_id);
        if (it == accounts_.end() || !it->second->cfg.proxy.empty()) return dst_uri;
        const int transport = it->second->cfg.transport_id;
        if (transport < 0 || transport >= static_cast<int>(transports_.size())) return dst_uri;
        return with_account_transport(dst_uri, transports_[static_cast<std::size_t>(transport)].type);
    }

    // Runs a call operation on the loop thread; "not found" before init.
    template <class F>
    Status with_calls(F&& op) {
        Status status = kENotFound;
        Status hop = loop_.run([&] {
            if (calls_) status = op(*calls_);
        });
        return hop != kSuccess ? hop : status;
    }

    struct Account {
        LibreStack* stack = nullptr;
        int id = -1;
        AccountConfig cfg;
        std::string contact_user;
        std::string aor;       // for log lines
        std::string tls_host;  // the configured host a TLS server must prove
        struct sip_dialog* dialog = nullptr;
        // The REGISTER waiting for its final answer; libre clears it then.
        struct sip_request* request = nullptr;
        // Tells of the loss of the connection our binding was made on.
        struct sip_keepalive* connection_watch = nullptr;
        std::uint64_t last_recovery_ms = 0;
        struct tmr refresh_timer {};
        struct tmr keepalive_timer {};
        int status = 0;
        std::string status_text;
        unsigned requested_expires = 0;
        unsigned granted_expires = 0;
        unsigned failures = 0;
        unsigned auth_rounds = 0;
        unsigned nonce_count = 0;
        std::string authorization;  // the header line(s) answering the last challenge
        struct sa server {};
        enum sip_transp server_tp = SIP_TRANSP_NONE;
        struct sa next_hop {};  // where the last REGISTER went
        enum sip_transp next_hop_tp = SIP_TRANSP_NONE;
        struct sa contact_addr {};
        enum sip_transp contact_tp = SIP_TRANSP_NONE;
        bool removing = false;

        Account() {
            tmr_init(&refresh_timer);
            tmr_init(&keepalive_timer);
        }
        ~Account() {
            tmr_cancel(&refresh_timer);
            tmr_cancel(&keepalive_timer);
            connection_watch = static_cast<struct sip_keepalive*>(mem_deref(connection_watch));
            request = static_cast<struct sip_request*>(mem_deref(request));
            dialog = static_cast<struct sip_dialog*>(mem_deref(dialog));
        }
    };

    Status init_on_loop(const UaConfig& ua, const LoggingConfig& log) {
        if (sip_) return kEInvalidOp;
        ua_ = ua;
        report_traces_first(ua_.cb);
        log_ = log;
        dbg_init(dbg_level_for(std::max(log.level, log.console_level)), DBG_NONE);
        if (log_.cb) dbg_handler_set(&LibreStack::on_dbg, this);

        struct sa nsv[4];
        uint32_t nsn = 4;
        char domain[64] = {0};
        if (dns_srv_get(domain, sizeof domain, nsv, &nsn) || nsn == 0) {
            sa_set_str(&nsv[0], "127.0.0.1", 53);
            nsn = 1;
        }
        // libre 1.1.0's DNS client binds its two sockets to 0.0.0.0 and ::
        // itself; its configuration has no local address to bind instead.
        if (int err = dnsc_alloc(&dnsc_, nullptr, nsv, nsn)) return from_errno(err);
        if (int err = sip_alloc(&sip_, dnsc_, 32, 32, 32, ua_.user_agent.c_str(), &LibreStack::on_sip_exit, this))
            return from_errno(err);
        sip_set_trace_handler(sip_, &LibreStack::on_trace);
        // Registered before the session layer's listener, which answers 481
        // to in-dialog requests that match no session and takes them.
        if (int err = sip_listen(&app_listener_, sip_, true, &LibreStack::on_request, this)) return from_errno(err);
        if (Status s = presence_.init(
                sip_, [this] { return presence_accounts(); },
                [this](int buddy_id) {
                    if (ua_.cb.on_buddy_state) ua_.cb.on_buddy_state(buddy_id);
                });
            s != kSuccess)
            return s;
        if (int err = sipsess_listen(&sessions_, sip_, 32, &LibreStack::on_new_session, this)) return from_errno(err);
        // Last: what nothing else took, which libre would report on
        // standard error.
        if (int err = sip_listen(&leftover_requests_, sip_, true, &LibreStack::on_leftover_request, this))
            return from_errno(err);
        if (int err = sip_listen(&leftover_responses_, sip_, false, &LibreStack::on_leftover_response, this))
            return from_errno(err);
        udp_socket_ = std::make_unique<SipUdpSocket>(
            sip_, [this](int level, const std::string& text) { log_line(level, text); },
            [this](const struct sa& destination, int err) { on_unreachable(destination, err); });
        calls_ = std::make_unique<LibreCalls>(call_context());
        return kSuccess;
    }

    void log_line(int level, const std::string& text) {
        if (log_.cb) log_.cb(level, text.data(), static_cast<int>(text.size()));
    }

    CallContext call_context() {
        CallContext ctx;
        ctx.sip = sip_;
        ctx.sessions = sessions_;
        ctx.media = &media_;
        ctx.callbacks = ua_.cb;
        ctx.max_calls = std::max(1u, ua_.max_calls);
        ctx.media_address = media_address();
        if (!ua_.stun_srv.empty() && !ua_.stun_srv.front().empty())
            ctx.stun = std::make_shared<media::StunMapper>(ua_.stun_srv.front());
        ctx.ice = ice_;
        ctx.allow_header = kAllowHeader;
        ctx.event_socket = [this] { return presence_.event_socket(); };
        ctx.account = [this](int acc_id) -> std::optional<CallAccount> {
            auto it = accounts_.find(acc_id);
            if (it == accounts_.end()) return std::nullopt;
            const Account& acc = *it->second;
            CallAccount out;
            out.id = acc.id;
            out.uri = acc.cfg.id;
            struct sip_addr addr;
            struct pl pl;
            pl_set_str(&pl, acc.cfg.id.c_str());
            if (sip_addr_decode(&addr, &pl) == 0) {
                out.aor = to_string(addr.auri);
                out.display = to_string(addr.dname);
            }
            out.contact_user = acc.contact_user;
            out.routes = acc.cfg.proxy;
            out.credentials = acc.cfg.cred_info;
            out.tls_host = acc.tls_host;
            out.use_srtp = acc.cfg.use_srtp;
            return out;
        };
        ctx.account_for_user = [this](const std::string& user) -> std::optional<int> {
            for (const auto& [id, acc] : accounts_)
                if (acc->contact_user == user) return id;
            return std::nullopt;
        };
        ctx.expect_tls_host = [](const std::string& host) { g_pending_tls_host = host; };
        return ctx;
    }

    // The address RTP binds and the SDP names: the one SIP binds.
    std::string media_address() const {
        if (!bind_address_.empty()) return bind_address_;
        struct sa laddr;
        if (net_default_source_addr_get(AF_INET, &laddr)) return "127.0.0.1";
        return host_text(&laddr);
    }

    Status transport_create_on_loop(TransportType type, const TransportConfig& config, int* transport_id) {
        if (!sip_) return kEInvalidOp;
        struct sa laddr;
        if (bind_address_.empty()) {
            if (net_default_source_addr_get(AF_INET, &laddr)) sa_set_str(&laddr, "127.0.0.1", 0);
        } else if (sa_set_str(&laddr, bind_address_.c_str(), 0)) {
            return kEInvalidArg;
        }
        sa_set_port(&laddr, static_cast<uint16_t>(config.port));

        const enum sip_transp tp = libre_transport(type);
        int err = 0;
        if (type == TransportType::Tls) {
            if (!tls_) {
                if (int e = tls_alloc(&tls_, TLS_METHOD_SSLV23, nullptr, nullptr)) return from_errno(e);
                if (config.verify_server) {
                    if (Status s = enable_server_verification(); s != kSuccess) {
                        tls_ = static_cast<struct tls*>(mem_deref(tls_));
                        return s;
                    }
                }
            }
            err = sip_transp_add(sip_, tp, &laddr, tls_);
        } else {
            err = sip_transp_add(sip_, tp, &laddr);
        }
        if (err) return from_errno(err);
        struct sa bound;
        if (sip_transp_laddr(sip_, &bound, tp, &laddr) == 0) laddr = bound;
        if (type == TransportType::Udp && udp_socket_) {
            if (Status s = udp_socket_->probe(laddr); s != kSuccess)
                log_line(kLogWarning, fmt::format("SIP UDP: probe of the transport failed ({})", s));
        }
        transports_.push_back({type, laddr});
        *transport_id = static_cast<int>(transports_.size()) - 1;
        return kSuccess;
    }

    // libre's SIP TLS client checks nothing: the chain is checked here against
    // the system's trust store (and the test's CA file when given).
    Status enable_server_verification() {
        SSL_CTX* ctx = tls_openssl_context(tls_);
        if (!ctx) return kEInvalidOp;
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) return kEUnknown;
        if (!ca_file_.empty() && SSL_CTX_load_verify_locations(ctx, ca_file_.c_str(), nullptr) != 1)
            return kEInvalidArg;
        (void)ssl_host_index();
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, &LibreStack::on_verify);
        SSL_CTX_set_info_callback(ctx, &LibreStack::on_tls_info);
        return kSuccess;
    }

    // The chain must lead to a trusted root, and the server's own
    // certificate must name the host the account was configured with.
    static int on_verify(int preverify_ok, X509_STORE_CTX* store) {
        if (!preverify_ok) {
            const int err = X509_STORE_CTX_get_error(store);
            dbg_printf(DBG_WARNING, "tls: server certificate rejected at depth %d: %s\n",
                       X509_STORE_CTX_get_error_depth(store), X509_verify_cert_error_string(err));
            return 0;
        }
        if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
        auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        const auto* host = ssl ? static_cast<const std::string*>(SSL_get_ex_data(ssl, ssl_host_index())) : nullptr;
        X509* cert = X509_STORE_CTX_get_current_cert(store);
        if (!host || !cert) {
            dbg_printf(DBG_WARNING, "tls: no expected host for the server certificate\n");
            return 0;
        }
        const bool matches = is_ip_literal(*host) ? X509_check_ip_asc(cert, host->c_str(), 0) == 1
                                                  : X509_check_host(cert, host->c_str(), host->size(), 0, nullptr) == 1;
        if (!matches) dbg_printf(DBG_WARNING, "tls: server certificate does not name %s\n", host->c_str());
        return matches ? 1 : 0;
    }

    // Server Name Indication, set before the ClientHello is written.
    static void on_tls_info(const SSL* ssl, int where, int) {
        if (!(where & SSL_CB_HANDSHAKE_START) || SSL_is_server(ssl)) return;
        auto* mutable_ssl = const_cast<SSL*>(ssl);
        const auto* host = static_cast<const std::string*>(SSL_get_ex_data(mutable_ssl, ssl_host_index()));
        if (host && !is_ip_literal(*host)) (void)SSL_set_tlsext_host_name(mutable_ssl, host->c_str());
    }

    Status acc_add_on_loop(const AccountConfig& config, int* acc_id) {
        if (!sip_) return kEInvalidOp;
        if (accounts_.size() >= kMaxAccounts) return kETooMany;

        struct sip_addr id_addr;
        struct pl id_pl;
        pl_set_str(&id_pl, config.id.c_str());
        if (config.id.empty() || sip_addr_decode(&id_addr, &id_pl) || !pl_isset(&id_addr.uri.user) ||
            !pl_isset(&id_addr.uri.host))
            return kEInvalidUri;
        struct uri reg;
        struct pl reg_pl;
        pl_set_str(&reg_pl, config.reg_uri.c_str());
        if (config.reg_uri.empty() || uri_decode(&reg, &reg_pl) || !pl_isset(&reg.host)) return kEInvalidUri;

        auto acc = std::make_unique<Account>();
        acc->stack = this;
        acc->id = next_account_id_++;
        acc->cfg = config;
        acc->contact_user = to_string(id_addr.uri.user);
        acc->tls_host = uri_host(config.proxy.empty() ? config.reg_uri : config.proxy.front());
        const std::string aor = to_string(id_addr.auri);
        const std::string display = to_string(id_addr.dname);
        acc->aor = aor;

        std::vector<const char*> routes;
        for (const auto& p : acc->cfg.proxy) routes.push_back(p.c_str());
        if (int err = sip_dialog_alloc(&acc->dialog, config.reg_uri.c_str(), aor.c_str(),
                                       display.empty() ? nullptr : display.c_str(), aor.c_str(),
                                       routes.empty() ? nullptr : routes.data(),
                                       static_cast<uint32_t>(routes.size())))
            return from_errno(err);

        Account& ref = *acc;
        accounts_[acc->id] = std::move(acc);
        *acc_id = ref.id;
        if (ref.cfg.register_on_acc_add) (void)send_register(ref, ref.cfg.reg_timeout, true);
        return kSuccess;
    }

    Status acc_del_on_loop(int acc_id) {
        auto it = accounts_.find(acc_id);
        if (it == accounts_.end()) return kENotFound;
        std::unique_ptr<Account> acc = std::move(it->second);
        accounts_.erase(it);
        presence_.account_removed(acc_id);
        tmr_cancel(&acc->refresh_timer);
        tmr_cancel(&acc->keepalive_timer);
        const bool had_binding = acc->status / 100 == 2 || acc->request;
        if (!had_binding || !sip_) return kSuccess;
        // The un-REGISTER outlives the account until its answer arrives.
        acc->removing = true;
        Account& ref = *acc;
        lingering_.push_back(std::move(acc));
        if (send_register(ref, 0, true) != kSuccess) bury(ref);
        return kSuccess;
    }

    Status send_register(Account& acc, unsigned expires, bool fresh_cycle) {
        if (!sip_ || !acc.dialog) return kEInvalidOp;
        tmr_cancel(&acc.refresh_timer);
        acc.request = static_cast<struct sip_request*>(mem_deref(acc.request));
        if (fresh_cycle) acc.auth_rounds = 0;
        acc.requested_expires = expires;
        g_pending_tls_host = acc.tls_host;
        int err = sip_drequestf(&acc.request, sip_, true, "REGISTER", acc.dialog, 0, nullptr,
                                &LibreStack::on_register_send, &LibreStack::on_register_response, &acc,
                                "Expires: %u\r\n"
                                "%s"
                                "Content-Length: 0\r\n"
                                "\r\n",
                                expires, acc.authorization.c_str());
        g_pending_tls_host.clear();
        if (err) {
            fail_registration(acc, 503, "Service Unavailable", errno_text(err));
            return from_errno(err);
        }
        return kSuccess;
    }

    static int on_register_send(enum sip_transp tp, const struct sa* src, const struct sa* dst, struct mbuf* mb,
                                void* arg) {
        auto* acc = static_cast<Account*>(arg);
        if (dst) {
            acc->next_hop = *dst;
            acc->next_hop_tp = tp;
        }
        if (tp == SIP_TRANSP_TLS) g_pending_tls_host = acc->tls_host;
        if (acc->requested_expires > 0 || acc->contact_tp == SIP_TRANSP_NONE) {
            acc->contact_addr = *src;
            acc->contact_tp = tp;
        }
        return mbuf_printf(mb, "Contact: <sip:%s@%J%s>;expires=%u\r\n", acc->contact_user.c_str(),
                           &acc->contact_addr, sip_transp_param(acc->contact_tp), acc->requested_expires);
    }

    static void on_register_response(int err, const struct sip_msg* msg, void* arg) {
        auto* acc = static_cast<Account*>(arg);
        acc->stack->handle_register_response(*acc, err, msg);
    }

    void handle_register_response(Account& acc, int err, const struct sip_msg* msg) {
        if (msg) {
            set_tcp_no_delay(msg);
            if (udp_socket_) (void)udp_socket_->take(msg);
        }
        if (acc.removing) {
            bury(acc);
            return;
        }
        if (err || !msg) {
            if (err == ETIMEDOUT) fail_registration(acc, 408, "Request Timeout");
            else fail_registration(acc, 503, "Service Unavailable", errno_text(err));
            return;
        }
        if (msg->scode < 200) return;
        acc.server = msg->src;
        acc.server_tp = msg->tp;
        if (msg->scode == 401 || msg->scode == 407) {
            if (answer_challenge(acc, msg)) {
                (void)send_register(acc, acc.requested_expires, false);
                return;
            }
            fail_registration(acc, msg->scode, to_string(msg->reason),
                              acc.auth_rounds > 0 ? "credentials refused" : "no credentials for the challenge");
            return;
        }
        if (msg->scode >= 300) {
            fail_registration(acc, msg->scode, to_string(msg->reason));
            return;
        }
        acc.failures = 0;
        acc.auth_rounds = 0;
        acc.status = msg->scode;
        acc.status_text = to_string(msg->reason);
        acc.granted_expires = acc.requested_expires == 0 ? 0 : granted_lifetime(msg, binding_of(acc), acc.requested_expires);
        if (acc.granted_expires > 0) {
            // Refreshed before the lifetime actually granted runs out.
            const unsigned refresh =
                acc.granted_expires > kRefreshMarginSecs * 2 ? acc.granted_expires - kRefreshMarginSecs : acc.granted_expires / 2 + 1;
            tmr_start(&acc.refresh_timer, std::uint64_t{refresh} * 1000, &LibreStack::on_refresh_timer, &acc);
            start_keepalive(acc);
            watch_connection(acc, msg);
        } else {
            tmr_cancel(&acc.keepalive_timer);
            acc.connection_watch = static_cast<struct sip_keepalive*>(mem_deref(acc.connection_watch));
        }
        notify_reg_state(acc.id);
    }

    static ContactBinding binding_of(const Account& acc) {
        return ContactBinding{acc.contact_user, host_text(&acc.contact_addr), sa_port(&acc.contact_addr)};
    }

    // Over TCP and TLS the registrar reaches us only on the connection the
    // binding was made on: when it closes or resets, the binding is as good
    // as gone. libre's keep-alive on the connection tells of that (and
    // pings it, RFC 5626).
    void watch_connection(Account& acc, const struct sip_msg* msg) {
        acc.connection_watch = static_cast<struct sip_keepalive*>(mem_deref(acc.connection_watch));
        if (msg->tp != SIP_TRANSP_TCP && msg->tp != SIP_TRANSP_TLS) return;
        if (int err = sip_keepalive_start(&acc.connection_watch, sip_, msg, acc.cfg.ka_interval,
                                          &LibreStack::on_connection_lost, &acc))
            log_line(kLogDebug, fmt::format("registration of {}: connection not watched: {}", acc.aor, errno_text(err)));
    }

    static void on_connection_lost(int err, void* arg) {
        auto* acc = static_cast<Account*>(arg);
        acc->stack->connection_lost(*acc, err);
    }

    void connection_lost(Account& acc, int err) {
        // libre has already let go of the watch.
        acc.connection_watch = nullptr;
        if (acc.removing || acc.request || acc.status / 100 != 2) return;
        log_line(kLogInfo, fmt::format("registration of {}: connection to the registrar lost ({}); registering again",
                                       acc.aor, errno_text(err)));
        register_again(acc);
    }

    // A registrar that went away, or restarted and forgot us: registered
    // again at once, unless that was already done a moment ago.
    void register_again(Account& acc) {
        const std::uint64_t now = tmr_jiffies();
        const bool recent = acc.last_recovery_ms != 0 && now - acc.last_recovery_ms < kRecoveryGapMs;
        acc.last_recovery_ms = now;
        const std::uint64_t delay = recent ? std::uint64_t{acc.cfg.reg_retry_interval} * 1000 : 0;
        tmr_start(&acc.refresh_timer, delay, &LibreStack::on_refresh_timer, &acc);
    }

    // An ICMP error for a destination: a REGISTER waiting there fails at
    // once instead of after its transaction's 32 s, and a binding there is
    // made again, since a registrar that was down has forgotten it.
    void on_unreachable(const struct sa& destination, int err) {
        std::vector<int> ids;
        for (const auto& [id, acc] : accounts_) {
            const bool there = (acc->next_hop_tp == SIP_TRANSP_UDP && sa_cmp(&acc->next_hop, &destination, SA_ALL)) ||
                               (acc->server_tp == SIP_TRANSP_UDP && sa_cmp(&acc->server, &destination, SA_ALL));
            if (there && !acc->removing) ids.push_back(id);
        }
        for (int id : ids) {
            auto it = accounts_.find(id);
            if (it == accounts_.end()) continue;
            Account& acc = *it->second;
            if (acc.request) {
                // Dropping our hold on a REGISTER under way ends it.
                acc.request = static_cast<struct sip_request*>(mem_deref(acc.request));
                fail_registration(acc, 503, "Service Unavailable", "registrar unreachable: " + errno_text(err));
            } else if (acc.status / 100 == 2) {
                log_line(kLogInfo, fmt::format("registration of {}: registrar unreachable ({}); registering again",
                                               acc.aor, errno_text(err)));
                register_again(acc);
            }
        }
    }

    // Builds the Authorization line for the challenge; false when there is no
    // matching credential or the same credential was already refused.
    bool answer_challenge(Account& acc, const struct sip_msg* msg) {
        const bool proxy = msg->scode == 407;
        const struct sip_hdr* hdr = sip_msg_hdr(msg, proxy ? SIP_HDR_PROXY_AUTHENTICATE : SIP_HDR_WWW_AUTHENTICATE);
        if (!hdr) return false;
        struct httpauth_digest_chall chall;
        if (httpauth_digest_challenge_decode(&chall, &hdr->val)) return false;
        DigestChallenge challenge{to_string(chall.realm), to_string(chall.nonce), to_string(chall.opaque),
                                  to_string(chall.algorithm), to_string(chall.qop),
                                  pl_isset(&chall.stale) && !pl_strcasecmp(&chall.stale, "true")};
        if (acc.auth_rounds > 0 && !challenge.stale) return false;
        if (acc.auth_rounds > 3) return false;
        const Credential* cred = nullptr;
        for (const auto& c : acc.cfg.cred_info)
            if (c.realm == "*" || c.realm == challenge.realm) {
                cred = &c;
                break;
            }
        if (!cred) return false;
        DigestInput input;
        input.username = cred->username;
        input.password = cred->data;
        input.password_is_ha1 = cred->data_type == Credential::DataType::Digest;
        input.method = "REGISTER";
        input.uri = acc.cfg.reg_uri;
        input.cnonce = fmt::format("{:08x}{:08x}", rand_u32(), rand_u32());
        input.nonce_count = ++acc.nonce_count;
        acc.authorization = fmt::format("{}: {}\r\n", proxy ? "Proxy-Authorization" : "Authorization",
                                        digest_authorization(challenge, input));
        ++acc.auth_rounds;
        return true;
    }

    void fail_registration(Account& acc, int code, std::string reason, const std::string& detail = {}) {
        log_line(kLogWarning, fmt::format("registration of {} failed: {} {}{}", acc.aor, code, reason,
                                          detail.empty() ? std::string() : " (" + detail + ")"));
        acc.status = code;
        acc.status_text = std::move(reason);
        acc.granted_expires = 0;
        acc.authorization.clear();
        tmr_cancel(&acc.keepalive_timer);
        acc.connection_watch = static_cast<struct sip_keepalive*>(mem_deref(acc.connection_watch));
        ++acc.failures;
        unsigned delay = acc.cfg.reg_retry_interval;
        if (acc.failures == 1 && acc.cfg.reg_first_retry_interval > 0) delay = acc.cfg.reg_first_retry_interval;
        else if (acc.cfg.reg_retry_random_interval > 0) delay += rand_u32() % (acc.cfg.reg_retry_random_interval + 1);
        if (delay > 0) tmr_start(&acc.refresh_timer, std::uint64_t{delay} * 1000, &LibreStack::on_refresh_timer, &acc);
        notify_reg_state(acc.id);
    }

    static void on_refresh_timer(void* arg) {
        auto* acc = static_cast<Account*>(arg);
        (void)acc->stack->send_register(*acc, acc->cfg.reg_timeout, true);
    }

    // NAT bindings of UDP signalling are kept open with a blank line.
    void start_keepalive(Account& acc) {
        if (acc.cfg.ka_interval == 0 || acc.server_tp != SIP_TRANSP_UDP) return;
        if (!tmr_isrunning(&acc.keepalive_timer))
            tmr_start(&acc.keepalive_timer, std::uint64_t{acc.cfg.ka_interval} * 1000, &LibreStack::on_keepalive, &acc);
    }

    static void on_keepalive(void* arg) {
        auto* acc = static_cast<Account*>(arg);
        LibreStack* self = acc->stack;
        if (struct mbuf* mb = mbuf_alloc(4)) {
            (void)mbuf_write_str(mb, "\r\n\r\n");
            mb->pos = 0;
            (void)sip_send(self->sip_, nullptr, acc->server_tp, &acc->server, mb);
            mem_deref(mb);
        }
        tmr_start(&acc->keepalive_timer, std::uint64_t{acc->cfg.ka_interval} * 1000, &LibreStack::on_keepalive, acc);
    }

    void notify_reg_state(int acc_id) {
        if (ua_.cb.on_reg_state2) ua_.cb.on_reg_state2(acc_id);
    }

    // Frees a lingering account outside the libre handler that reported on it.
    void bury(Account& acc) {
        auto it = std::find_if(lingering_.begin(), lingering_.end(), [&](const auto& p) { return p.get() == &acc; });
        if (it == lingering_.end()) return;
        graveyard_.push_back(std::move(*it));
        lingering_.erase(it);
        tmr_start(&reap_timer_, 0, &LibreStack::on_reap, this);
        if (shutting_down_ && lingering_.empty() && sip_) sip_close(sip_, false);
    }

    static void on_reap(void* arg) { static_cast<LibreStack*>(arg)->graveyard_.clear(); }

    // A timer of start_timer's: gone from the list before it runs, so that
    // what it does may start timers of its own.
    struct Timer {
        struct tmr tmr {};
        LibreStack* owner = nullptr;
        std::list<Timer>::iterator self;
        std::function<void()> due;
        ~Timer() { tmr_cancel(&tmr); }
    };

    static void on_timer(void* arg) {
        auto* timer = static_cast<Timer*>(arg);
        LibreStack* self = timer->owner;
        std::function<void()> due = std::move(timer->due);
        self->timers_.erase(timer->self);
        due();
    }

    static void on_trace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst,
                         const std::uint8_t* pkt, std::size_t len, void* arg) {
        static_cast<LibreStack*>(arg)->trace(tx, tp, src, dst, pkt, len);
    }

    // A message seen on the wire, kept until it is described: libre calls the
    // trace handler before a message goes out and before a received one is
    // handled, so describing it there (decoding it again, the trace entry,
    // the log line) would delay every answer we send.
    struct PendingTrace {
        bool tx = false;
        enum sip_transp tp = SIP_TRANSP_NONE;
        bool has_src = false;
        bool has_dst = false;
        struct sa src {};
        struct sa dst {};
        std::string bytes;
        // The parse made while the message passed, when one was needed then.
        std::unique_ptr<struct sip_msg, MemDeref> parsed;
    };

    void trace(bool tx, enum sip_transp tp, const struct sa* src, const struct sa* dst, const std::uint8_t* pkt,
               std::size_t len) {
        if (!pkt || len == 0) return;
        if (!tx && udp_socket_ && udp_socket_->is_probe(pkt, len)) return;
        std::unique_ptr<struct sip_msg, MemDeref> parsed;
        if (!tx && udp_socket_) parsed.reset(udp_socket_->take_parsed(pkt, len));
        // A tag that an incoming call learns from our answer is learnt at
        // once: requests handled before the description may need it.
        if (tx && calls_ && calls_->awaits_sent_tag()) {
            parsed.reset(decode_copy(pkt, len));
            if (parsed) calls_->observe_sent(parsed.get());
        }
        PendingTrace& pending = pending_traces_.emplace_back();
        pending.parsed = std::move(parsed);
        pending.tx = tx;
        pending.tp = tp;
        if (src) pending.src = *src;
        if (dst) pending.dst = *dst;
        pending.has_src = src != nullptr;
        pending.has_dst = dst != nullptr;
        pending.bytes.assign(reinterpret_cast<const char*>(pkt), len);
        if (!tmr_isrunning(&trace_timer_)) tmr_start(&trace_timer_, 0, &LibreStack::on_trace_timer, this);
    }

    static void on_trace_timer(void* arg) { static_cast<LibreStack*>(arg)->flush_traces(); }

    // Describes the kept messages in the order they passed. Runs before
    // anything is reported upwards, so the trace still comes before the
    // events that the messages caused, and after each piece of work handed
    // to the loop, so that its caller finds the trace complete.
    void flush_traces() {
        if (flushing_traces_) return;  // a hook that reports: the running flush goes on
        flushing_traces_ = true;
        tmr_cancel(&trace_timer_);
        while (!pending_traces_.empty()) {
            PendingTrace pending = std::move(pending_traces_.front());
            pending_traces_.pop_front();
            describe_trace(pending);
        }
        flushing_traces_ = false;
    }

    static struct sip_msg* decode_copy(const std::uint8_t* pkt, std::size_t len) {
        struct mbuf* mb = mbuf_alloc(len);
        if (!mb) return nullptr;
        (void)mbuf_write_mem(mb, pkt, len);
        mb->pos = 0;
        struct sip_msg* msg = nullptr;
        const int err = sip_msg_decode(&msg, mb);
        mem_deref(mb);
        if (err) return static_cast<struct sip_msg*>(mem_deref(msg));
        return msg;
    }

    void describe_trace(const PendingTrace& pending) {
        const auto* pkt = reinterpret_cast<const std::uint8_t*>(pending.bytes.data());
        const std::size_t len = pending.bytes.size();
        std::unique_ptr<struct sip_msg, MemDeref> own;
        const struct sip_msg* msg = pending.parsed.get();
        if (!msg) {
            own.reset(decode_copy(pkt, len));
            msg = own.get();
        }
        if (!msg) return;  // keep-alive blank lines and garbage have no parsed form
        SipMessage m = describe(msg, pkt, len);
        m.transport = transport_of(pending.tp);
        m.src_host = host_text(pending.has_src ? &pending.src : nullptr);
        m.src_port = pending.has_src ? sa_port(&pending.src) : 0;
        m.dst_host = host_text(pending.has_dst ? &pending.dst : nullptr);
        m.dst_port = pending.has_dst ? sa_port(&pending.dst) : 0;
        log_message(m, pending.tx, sip_transp_name(pending.tp), pkt, len);
        if (pending.tx) {
            for (auto it = modules_.rbegin(); it != modules_.rend(); ++it) {
                const auto& hook = m.is_request ? it->on_tx_request : it->on_tx_response;
                if (hook) (void)hook(m);
            }
        } else {
            for (const auto& module : modules_) {
                if (module.priority >= kModulePriorityApplication) break;
                const auto& hook = m.is_request ? module.on_rx_request : module.on_rx_response;
                if (hook && hook(m)) break;
            }
        }
    }

    // Every report to the engine first describes the messages seen so far.
    template <class... Args>
    void report_traces_first(std::function<void(Args...)>& callback) {
        if (!callback) return;
        callback = [this, inner = std::move(callback)](Args... args) {
            flush_traces();
            inner(std::forward<Args>(args)...);
        };
    }

    void report_traces_first(Callbacks& cb) {
        report_traces_first(cb.on_reg_state2);
        report_traces_first(cb.on_call_state);
        report_traces_first(cb.on_incoming_call);
        report_traces_first(cb.on_call_media_state);
        report_traces_first(cb.on_call_transfer_status);
        report_traces_first(cb.on_buddy_state);
    }

    // Requests reach the application level here, before the session layer:
    // only in-dialog requests that no call's dialog takes go to the modules.
    static bool on_request(const struct sip_msg* msg, void* arg) {
        auto* self = static_cast<LibreStack*>(arg);
        set_tcp_no_delay(msg);
        if (self->udp_socket_ && self->udp_socket_->take(msg)) return true;
        if (self->refuse_unsupported(msg)) return true;
        if (self->calls_ && self->calls_->take_refer(msg)) return true;
        if (!pl_isset(&msg->to.tag)) {
            // A PBX's qualify check: what we take, and that we are here.
            if (pl_strcmp(&msg->met, "OPTIONS")) return false;
            (void)sip_treplyf(nullptr, nullptr, self->sip_, msg, false, 200, "OK", "%s%sContent-Length: 0\r\n\r\n",
                              kAllowHeader, kAcceptHeader);
            return true;
        }
        if (self->calls_ && self->calls_->take_transfer_notify(msg)) return true;
        if (self->calls_ && self->calls_->owns_dialog(msg)) return false;
        SipMessage m = describe(msg, msg->mb ? msg->mb->buf : nullptr, 0);
        m.transport = transport_of(msg->tp);
        m.src_host = host_text(&msg->src);
        m.src_port = sa_port(&msg->src);
        m.dst_host = host_text(&msg->dst);
        m.dst_port = sa_port(&msg->dst);
        for (const auto& module : self->modules_) {
            if (module.priority < kModulePriorityApplication || !module.on_rx_request) continue;
            if (module.on_rx_request(m)) return true;
        }
        return false;
    }

    // RFC 3261 §8.2.2.3: a request that requires an extension we lack is
    // refused with 420, naming what we do not support.
    bool refuse_unsupported(const struct sip_msg* msg) {
        const std::vector<std::string> missing = unsupported_requirements(msg);
        if (missing.empty()) return false;
        std::string list;
        for (const auto& tag : missing) list += (list.empty() ? "" : ", ") + tag;
        log_line(kLogInfo, fmt::format("{} from {} requires {}: refused with 420", to_string(msg->met),
                                       host_text(&msg->src), list));
        (void)sip_treplyf(nullptr, nullptr, sip_, msg, false, 420, "Bad Extension",
                          "Unsupported: %s\r\nContent-Length: 0\r\n\r\n", list.c_str());
        return true;
    }

    // Requests that no part of the stack took: answered as libre would
    // have (481 to a CANCEL, 501 to anything else, nothing to an ACK), and
    // noted in our log rather than on standard error.
    static bool on_leftover_request(const struct sip_msg* msg, void* arg) {
        auto* self = static_cast<LibreStack*>(arg);
        self->log_line(kLogDebug, fmt::format("unhandled {} from {}:{} for {}", to_string(msg->met),
                                              host_text(&msg->src), sa_port(&msg->src), to_string(msg->ruri)));
        if (!pl_strcmp(&msg->met, "ACK")) return true;
        if (!pl_strcmp(&msg->met, "CANCEL")) (void)sip_reply(self->sip_, msg, 481, "Transaction Does Not Exist");
        else (void)sip_reply(self->sip_, msg, 501, "Not Implemented");
        return true;
    }

    // Responses that match no transaction: stray retransmissions, and the
    // probe that hands over the UDP socket.
    static bool on_leftover_response(const struct sip_msg* msg, void* arg) {
        auto* self = static_cast<LibreStack*>(arg);
        if (self->udp_socket_ && self->udp_socket_->take(msg)) return true;
        self->log_line(kLogDebug, fmt::format("unmatched response from {}:{}: {} {} ({})", host_text(&msg->src),
                                              sa_port(&msg->src), msg->scode, to_string(msg->reason),
                                              to_string(msg->cseq.met)));
        return true;
    }

    static void on_new_session(const struct sip_msg* msg, void* arg) {
        auto* self = static_cast<LibreStack*>(arg);
        if (self->calls_ && !self->shutting_down_) self->calls_->incoming(msg);
        else (void)sip_treply(nullptr, self->sip_, msg, 480, "Temporarily Unavailable");
    }

    // The message log: each message sent and received, whole, at level 4.
    // It goes to the log callback directly, since libre's debug printer
    // cuts its lines far shorter than a message.
    void log_message(const SipMessage& m, bool tx, const char* transport, const std::uint8_t* bytes, std::size_t len) {
        constexpr int kMessageLevel = 4;
        if (!log_.cb || !log_.msg_logging || std::max(log_.level, log_.console_level) < kMessageLevel) return;
        const std::string what = m.is_request ? "Request msg " + m.method : fmt::format("Response msg {}", m.status_code);
        const std::string line =
            fmt::format("{} {} bytes {}/cseq={} {} {} {}:{}:\n{}--end msg--", tx ? "TX" : "RX", len, what,
                        m.cseq_number.value_or(0), tx ? "to" : "from", transport ? transport : "?",
                        tx ? m.dst_host : m.src_host, tx ? m.dst_port : m.src_port,
                        std::string_view(reinterpret_cast<const char*>(bytes), len));
        log_.cb(kMessageLevel, line.data(), static_cast<int>(line.size()));
    }

    static void on_dbg(int level, const char* text, std::size_t len, void* arg) {
        auto* self = static_cast<LibreStack*>(arg);
        if (self->log_.cb) self->log_.cb(level_for_dbg(level), text, static_cast<int>(len));
    }

    // Unregisters every account, then lets libre finish its transactions;
    // the exit handler (or the guard timer) ends the loop.
    void begin_shutdown() {
        shutting_down_ = true;
        timers_.clear();
        tmr_init(&guard_timer_);
        tmr_start(&guard_timer_, kShutdownGuardMs, &LibreStack::on_shutdown_guard, this);
        std::vector<int> ids;
        for (const auto& [id, acc] : accounts_) ids.push_back(id);
        presence_.shutdown();
        for (int id : ids) (void)acc_del_on_loop(id);
        if (calls_) calls_->close_all();
        if (!sip_) {
            finish_shutdown();
            return;
        }
        sessions_ = static_cast<struct sipsess_sock*>(mem_deref(sessions_));
        if (lingering_.empty()) sip_close(sip_, false);
    }

    // libre may call this inside sip_close itself: finish from a fresh timer.
    static void on_sip_exit(void* arg) {
        auto* self = static_cast<LibreStack*>(arg);
        if (!self->finished_) tmr_start(&self->guard_timer_, 0, &LibreStack::on_shutdown_guard, self);
    }
    static void on_shutdown_guard(void* arg) { static_cast<LibreStack*>(arg)->finish_shutdown(); }

    void finish_shutdown() {
        if (finished_) return;
        finished_ = true;
        flush_traces();
        tmr_cancel(&guard_timer_);
        tmr_cancel(&reap_timer_);
        timers_.clear();
        presence_.shutdown();
        accounts_.clear();
        lingering_.clear();
        graveyard_.clear();
        calls_.reset();
        udp_socket_.reset();
        app_listener_ = static_cast<struct sip_lsnr*>(mem_deref(app_listener_));
        leftover_requests_ = static_cast<struct sip_lsnr*>(mem_deref(leftover_requests_));
        leftover_responses_ = static_cast<struct sip_lsnr*>(mem_deref(leftover_responses_));
        sessions_ = static_cast<struct sipsess_sock*>(mem_deref(sessions_));
        if (sip_) sip_close(sip_, true);
        sip_ = static_cast<struct sip*>(mem_deref(sip_));
        tmr_cancel(&guard_timer_);
        dnsc_ = static_cast<struct dnsc*>(mem_deref(dnsc_));
        tls_ = static_cast<struct tls*>(mem_deref(tls_));
        dbg_handler_set(nullptr, nullptr);
        tmr_cancel(&trace_timer_);
        pending_traces_.clear();
        modules_.clear();
        transports_.clear();
        re_cancel();
    }

    // Runs a presence operation on the loop thread and answers its status.
    template <class Work>
    Status presence_op(Work&& work) {
        Status status = kEInvalidOp;
        Status hop = loop_.run([&] { status = work(); });
        return hop != kSuccess ? hop : status;
    }

    // What presence may know of the accounts: address, credentials, routes.
    std::vector<PresenceAccount> presence_accounts() const {
        std::vector<PresenceAccount> out;
        for (const auto& [id, acc] : accounts_) out.push_back(presence_account_of(id, acc->cfg));
        return out;
    }

    struct TransportEntry {
        TransportType type;
        struct sa laddr;
    };

    std::string bind_address_;
    std::string ca_file_;
    std::string audio_;
    LibreMedia media_;
    LibreLoop loop_;

    // Loop thread only.
    UaConfig ua_;
    bool ice_ = false;  // calls do ICE
    LoggingConfig log_;
    struct dnsc* dnsc_ = nullptr;
    struct sip* sip_ = nullptr;
    struct tls* tls_ = nullptr;
    struct sip_lsnr* app_listener_ = nullptr;
    struct sip_lsnr* leftover_requests_ = nullptr;
    struct sip_lsnr* leftover_responses_ = nullptr;
    std::unique_ptr<SipUdpSocket> udp_socket_;
    struct sipsess_sock* sessions_ = nullptr;
    std::unique_ptr<LibreCalls> calls_;
    std::vector<Module> modules_;
    LibrePresence presence_;
    std::vector<TransportEntry> transports_;
    std::map<int, std::unique_ptr<Account>> accounts_;
    std::vector<std::unique_ptr<Account>> lingering_;
    std::vector<std::unique_ptr<Account>> graveyard_;
    struct tmr reap_timer_ {};
    struct tmr guard_timer_ {};
    std::deque<PendingTrace> pending_traces_;
    struct tmr trace_timer_ {};
    std::list<Timer> timers_;
    bool flushing_traces_ = false;
    int next_account_id_ = 0;
    bool shutting_down_ = false;
    bool finished_ = false;

};

std::unique_ptr<Stack> make_libre_stack(LibreStackOptions options) {
    return std::make_unique<LibreStack>(std::move(options));
}

}  // namespace sipstack
