// The stack on libre 1.1.0: the facade. Every public operation hops onto
// the loop thread and waits; start-up, transports and what the calls are
// told of the stack are here, the other jobs in the files libre_stack.h names.

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sip/media/stun_mapping.h"
#include "sip/stack/libre_call.h"
#include "sip/stack/libre_text.h"
#include "sip/stack/tcp_backlog.h"
#include "sip/stack/tcp_close_reports.h"
#include "sip/stack/tls_certificate.h"
#include "sip/stack/tls_verification.h"
#include "sip/stack/uri_transport.h"

// libre last (through libre_stack.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_stack.h"
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

namespace {

// Carries out the application's requests on one loop thread and builds, in init_on_loop, the libre
// objects and helpers that serve them. Most operations start with a pessimistic status, let a
// lambda on the loop overwrite it, and return the hop's own error first if the hop failed; the
// audio operations go straight to media_ instead. The order is create, init, add_transport, then
// accounts and calls, with destroy at the end. Work arriving from the network enters through the
// static handlers registered in init_on_loop, which get the stack back from their void pointer.
// Ids handed out for transports are positions in transports_, which call_target relies on later.
enum sip_transp libre_transport(TransportType type) {
    switch (type) {
        case TransportType::Udp: return SIP_TRANSP_UDP;
        case TransportType::Tcp: return SIP_TRANSP_TCP;
        case TransportType::Tls: return SIP_TRANSP_TLS;
    }
    return SIP_TRANSP_NONE;
}

// Clamps at both ends, so no input is refused: 0 and negative levels give DBG_ERR, 4 gives
// DBG_INFO, and 5 or 9 both give DBG_DEBUG.
int dbg_level_for(int level) {
    if (level <= 1) return DBG_ERR;
    if (level == 2) return DBG_WARNING;
    if (level == 3) return DBG_NOTICE;
    if (level == 4) return DBG_INFO;
    return DBG_DEBUG;
}

// One flag per thread, shared by every stack in the process because it lives outside the class.
// Nothing here sets it back to false.
thread_local bool g_thread_registered = false;

}  // namespace

// registration_host() runs while the object is still being constructed. That works because its
// lambdas merely capture this and read the members when they are called, so nothing in that
// function may touch a member directly.
LibreStack::LibreStack(LibreStackOptions options)
    : bind_address_(std::move(options.bind_address)), ca_file_(std::move(options.ca_file)),
      audio_(std::move(options.audio)), connection_limits_(options.connection_limits),
      registrations_(registration_host()) {
    loop_.set_after_work([this] { flush_traces(); });
}

// An earlier explicit destroy() does no harm: the loop no longer runs then, and the second call
// returns at once.
LibreStack::~LibreStack() { (void)destroy(); }

// Both flags go back to false before the loop starts, so that a destroyed stack can be created
// again. With finished_ left true, the next finish_shutdown would return without releasing
// anything; with shutting_down_ left true, new sessions would be answered 480 and start_timer
// would refuse.
Status LibreStack::create() {
    if (loop_.running()) return kEInvalidOp;
    shutting_down_ = false;
    finished_ = false;
    return loop_.start();
}

// The SIP side is set up on the loop first, and media_ is initialised on the calling thread once
// that has succeeded. The status starts as kEInvalidOp and is overwritten by init_on_loop.
Status LibreStack::init(const UaConfig& ua, const LoggingConfig& log, const MediaConfig& media) {
    Status status = kEInvalidOp;
    Status hop = loop_.run([&] {
        // Has to come before init_on_loop, whose last step builds the call context and copies ice_
        // into it.
        ice_ = media.enable_ice;
        status = init_on_loop(ua, log);
    });
    if (hop != kSuccess) return hop;
    if (status != kSuccess) return status;
    return media_.init(media, audio_);
}

void LibreStack::set_log_level(int level) {
    // libre keeps one debug level for the process; the loop reads it and
    // the message log below, so both change there while the loop runs.
    auto apply = [this, level] {
        log_.level = level;
        log_.console_level = level;
        dbg_init(dbg_level_for(level), DBG_NONE);
    };
    // The short circuit avoids a hop when the loop is not running. If the hop itself fails, the
    // change is made on the calling thread, so the level is set either way.
    if (!loop_.running() || loop_.run(apply) != kSuccess) apply();
}

// Names are unique: a second module with the same name gets kEInvalidOp and the list stays as it
// was. The list is kept sorted by ascending priority, the order in which on_request offers a
// message until one module takes it.
Status LibreStack::register_module(const Module& module) {
    Status status = kSuccess;
    Status hop = loop_.run([&] {
        for (const auto& m : modules_)
            if (m.name == module.name) {
                status = kEInvalidOp;
                return;
            }
        modules_.push_back(module);
        // The id is the registration number, taken before the sort, and travels with the module.
        // The third module registered gets id 2 even if its priority then moves it to the front,
        // so an id must not be used as an index into modules_.
        modules_.back().id = static_cast<int>(modules_.size()) - 1;
        // A stable sort keeps modules of equal priority in the order they were registered, which
        // decides who sees a request first.
        std::stable_sort(modules_.begin(), modules_.end(),
                         [](const Module& a, const Module& b) { return a.priority < b.priority; });
    });
    return hop != kSuccess ? hop : status;
}

StackResult<int> LibreStack::add_transport(TransportType type, const TransportConfig& config) {
    Status status = kEInvalidOp;
    int transport_id = -1;
    Status hop = loop_.run([&] { status = add_transport_on_loop(type, config, &transport_id); });
    return result_of(hop != kSuccess ? hop : status, transport_id);
}

// Starts nothing itself. It reports whether the loop runs and the SIP object exists, which is to
// say whether create and init have got that far.
Status LibreStack::start() { return loop_.running() && sip_ ? kSuccess : kEInvalidOp; }

// media_ is shut down after the loop has been told to stop, not before: the calls that
// begin_shutdown closes hold a pointer to media_. A stack that was never created counts as
// destroyed already.
Status LibreStack::destroy() {
    if (!loop_.running()) return kSuccess;
    loop_.stop([this] { begin_shutdown(); });
    media_.shutdown();
    return kSuccess;
}

void LibreStack::set_pbx_calls_only(bool on) {
    (void)loop_.run([&] {
        // Two copies have to change together. LibreCalls received its own copy of the rule through
        // call_context, so changing ua_ alone would not reach calls that arrive later.
        ua_.pbx_calls_only = on;
        if (calls_) calls_->set_pbx_only(on);
    });
}

// Flushes in place when already on the loop thread, and hops there otherwise. With the loop
// stopped it does nothing.
void LibreStack::settle_trace() {
    if (loop_.on_loop_thread()) flush_traces();
    else if (loop_.running()) (void)loop_.run([this] { flush_traces(); });
}

// Marks the calling thread and no other; the name is ignored. No registration with libre is
// needed, because the work that touches libre is moved to the loop thread.
Status LibreStack::register_thread(const std::string&) {
    g_thread_registered = true;
    return kSuccess;
}

bool LibreStack::is_thread_registered() { return g_thread_registered || loop_.on_loop_thread(); }

// The callback runs on the loop thread, once. The timer is refused with kEInvalidOp before init
// and as soon as shutdown has begun, since begin_shutdown has emptied timers_ by then.
Status LibreStack::start_timer(std::chrono::milliseconds delay, std::function<void()> due) {
    Status status = kEInvalidOp;
    Status hop = loop_.run([&] {
        if (shutting_down_ || !sip_.get()) return;
        auto& timer = timers_.emplace_back();
        timer.owner = this;
        // The entry remembers its own position so that on_timer can erase it without a search.
        // This and the pointer handed to tmr.start need a container whose elements stay put while
        // others come and go.
        timer.self = std::prev(timers_.end());
        timer.due = std::move(due);
        // A negative delay becomes 0 and fires as soon as the loop gets to it. Cast directly, -5
        // would turn into an enormous unsigned wait.
        const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, delay.count()));
        timer.tmr.start(ms, &LibreStack::on_timer, &timer);
        status = kSuccess;
    });
    return hop != kSuccess ? hop : status;
}

StackResult<int> LibreStack::add_account(const AccountConfig& config, bool) {
    Status status = kEInvalidOp;
    int acc_id = -1;
    Status hop = loop_.run([&] { status = registrations_.add(config, &acc_id); });
    return result_of(hop != kSuccess ? hop : status, acc_id);
}

Status LibreStack::remove_account(int acc_id) {
    Status status = kEInvalidOp;
    Status hop = loop_.run([&] { status = registrations_.remove(acc_id); });
    return hop != kSuccess ? hop : status;
}

Status LibreStack::update_registration(int acc_id, bool renew) {
    Status status = kEInvalidOp;
    Status hop = loop_.run([&] { status = registrations_.update(acc_id, renew); });
    return hop != kSuccess ? hop : status;
}

StackResult<AccountInfo> LibreStack::account_info(int acc_id) {
    Status status = kEInvalidOp;
    AccountInfo info;
    Status hop = loop_.run([&] { status = registrations_.info(acc_id, &info); });
    return result_of(hop != kSuccess ? hop : status, std::move(info));
}

StackResult<std::vector<int>> LibreStack::list_calls(unsigned max_count) {
    std::vector<int> ids;
    const Status status = with_calls([&](LibreCalls& c) { return c.list_calls(&ids, max_count); });
    return result_of(status, std::move(ids));
}

StackResult<CallInfo> LibreStack::call_info(int call_id) {
    CallInfo info;
    const Status status = with_calls([&](LibreCalls& c) { return c.get_info(call_id, &info); });
    return result_of(status, std::move(info));
}

Status LibreStack::hang_up(int call_id, unsigned code, const std::string& reason) {
    return with_calls([&](LibreCalls& c) { return c.hangup(call_id, code, reason); });
}

StackResult<int> LibreStack::make_call(int acc_id, const std::string& dst_uri, const CallSetting& setting) {
    int call_id = -1;
    const Status status = with_calls([&](LibreCalls& c) {
        // call_target is evaluated inside the lambda on purpose: it checks that it runs on the
        // loop thread and reads the accounts and transports kept there.
        return c.make_call(acc_id, call_target(acc_id, dst_uri), setting.user_data, &call_id, setting.replaces);
    });
    return result_of(status, call_id);
}

Status LibreStack::answer_call(int call_id, unsigned code, const std::string& reason) {
    return with_calls([&](LibreCalls& c) { return c.answer(call_id, code, reason); });
}

Status LibreStack::hold_call(int call_id) {
    return with_calls([&](LibreCalls& c) { return c.set_hold(call_id); });
}

Status LibreStack::reinvite_call(int call_id, unsigned options) {
    return with_calls([&](LibreCalls& c) { return c.reinvite(call_id, options); });
}

Status LibreStack::transfer_call(int call_id, const std::string& dest_uri) {
    return with_calls([&](LibreCalls& c) { return c.transfer(call_id, dest_uri); });
}

Status LibreStack::transfer_replacing(int call_id, int dest_call_id, unsigned) {
    return with_calls([&](LibreCalls& c) { return c.transfer_replaces(call_id, dest_call_id); });
}

Status LibreStack::send_dtmf(int call_id, const std::string& digits) {
    return with_calls([&](LibreCalls& c) { return c.dial_dtmf(call_id, digits); });
}

StackResult<StreamInfo> LibreStack::stream_info(int call_id, unsigned med_idx) {
    StreamInfo info;
    const Status status = with_calls([&](LibreCalls& c) { return c.stream_info(call_id, med_idx, &info); });
    return result_of(status, std::move(info));
}

StackResult<StreamStat> LibreStack::stream_stat(int call_id, unsigned med_idx) {
    StreamStat stat;
    const Status status = with_calls([&](LibreCalls& c) { return c.stream_stat(call_id, med_idx, &stat); });
    return result_of(status, std::move(stat));
}

StackResult<std::string> LibreStack::describe_call(int call_id, bool with_media) {
    std::string text;
    const Status status = with_calls([&](LibreCalls& c) { return c.dump(call_id, with_media, &text); });
    return result_of(status, std::move(text));
}

// From here to set_codec_priority the operations call media_ on the caller's own thread, with no
// hop and no check that the loop runs.
Status LibreStack::link_ports(int source, int sink) { return media_.link_ports(source, sink); }

Status LibreStack::unlink_ports(int source, int sink) { return media_.unlink_ports(source, sink); }

Status LibreStack::set_input_level(int slot, float level) { return media_.set_input_level(slot, level); }

Status LibreStack::set_output_level(int slot, float level) { return media_.set_output_level(slot, level); }

StackResult<PortLevels> LibreStack::port_levels(int port) {
    PortLevels levels;
    const Status status = media_.port_levels(port, &levels.to_port, &levels.from_port);
    return result_of(status, levels);
}

StackResult<int> LibreStack::create_recorder(const std::string& path) {
    int recorder_id = -1;
    const Status status = media_.create_recorder(path, &recorder_id);
    return result_of(status, recorder_id);
}

int LibreStack::recorder_port(int recorder_id) { return media_.recorder_port(recorder_id); }

Status LibreStack::destroy_recorder(int recorder_id) { return media_.destroy_recorder(recorder_id); }

Status LibreStack::select_sound_devices(int capture_dev, int playback_dev) { return media_.select_sound_devices(capture_dev, playback_dev); }

StackResult<SoundDeviceChoice> LibreStack::selected_sound_devices() {
    SoundDeviceChoice choice;
    const Status status = media_.selected_sound_devices(&choice.capture, &choice.playback);
    return result_of(status, choice);
}

Status LibreStack::use_null_sound_device() { return media_.use_null_sound_device(); }

Status LibreStack::refresh_sound_devices() { return media_.refresh_sound_devices(); }

unsigned LibreStack::sound_device_count() { return media_.sound_device_count(); }

StackResult<AudioDevInfo> LibreStack::sound_device_info(unsigned index) {
    AudioDevInfo info;
    const Status status = media_.sound_device_info(index, &info);
    return result_of(status, std::move(info));
}

void LibreStack::set_rtp_ports(media::PortRange ports) { media_.set_rtp_ports(ports); }

Status LibreStack::set_codec_priority(const std::string& codec_id, std::uint8_t priority) {
    return media_.set_codec_priority(codec_id, priority);
}

StackResult<int> LibreStack::add_lamp(const LampConfig& config) {
    int lamp_id = -1;
    const Status status = presence_op([&] { return presence_.add_lamp(config, &lamp_id); });
    return result_of(status, lamp_id);
}

Status LibreStack::remove_lamp(int lamp_id) { return presence_op([&] { return presence_.remove_lamp(lamp_id); }); }

StackResult<LampInfo> LibreStack::lamp_info(int lamp_id) {
    LampInfo info;
    const Status status = presence_op([&] { return presence_.lamp_info(lamp_id, &info); });
    return result_of(status, std::move(info));
}

// An account without a stored summary gives kENotFound, which keeps "nothing heard yet" apart from
// a summary that reports no messages. The empty MessageSummary passed along in that case is a
// filler.
StackResult<MessageSummary> LibreStack::message_summary(int acc_id) {
    std::optional<MessageSummary> last;
    const Status status = presence_op([&] {
        last = mwi_.summary(acc_id);
        return last ? kSuccess : kENotFound;
    });
    return result_of(status, last.value_or(MessageSummary{}));
}

Status LibreStack::set_own_presence(int acc_id, bool online, const RpidElement& element) {
    // The stack's own accounts: an id it never gave out is refused here.
    return presence_op([&] {
        return registrations_.config(acc_id) ? presence_.set_online_status(acc_id, online, element) : kEInvalidArg;
    });
}

// Calls go over the account's own transport unless the URI names one
// or an outbound proxy leads the way.
std::string LibreStack::call_target(int acc_id, const std::string& dst_uri) const {
    check_loop_thread();
    const AccountConfig* config = registrations_.config(acc_id);
    // An unknown account leaves the URI untouched too, so that the refusal comes from the call
    // code and not from here.
    if (!config || !config->proxy.empty()) return dst_uri;
    const int transport = config->transport_id;
    // transport_id is the index add_transport returned. With UDP added first and TCP second, an
    // account with id 1 gets its URI marked for TCP, while -1 or 2 leaves the URI as it was
    // dialled.
    if (transport < 0 || transport >= static_cast<int>(transports_.size())) return dst_uri;
    return with_account_transport(dst_uri, transports_[static_cast<std::size_t>(transport)].type);
}

// Builds things in order of dependence and returns at the first error, leaving what was already
// made in place for finish_shutdown to release. Once sip_ exists a further init is refused, so
// after a failure beyond sip_alloc the stack has to go through destroy and create before init can
// be tried again.
Status LibreStack::init_on_loop(const UaConfig& ua, const LoggingConfig& log) {
    check_loop_thread();
    if (sip_.get()) return kEInvalidOp;
    ua_ = ua;
    // Comes before anything copies the callbacks: call_context takes its copy of ua_.cb at the end
    // of this method.
    report_traces_first(ua_.cb);
    log_ = log;
    // The more talkative of the two levels wins, because libre must produce whatever either output
    // wants. Level 3 with console level 5 gives DBG_DEBUG.
    dbg_init(dbg_level_for(std::max(log.level, log.console_level)), DBG_NONE);
    // The handler belongs to the process and holds a raw pointer to this stack, which is why
    // finish_shutdown sets it back to null.
    if (log_.cb) dbg_handler_set(&LibreStack::on_dbg, this);

    gate_ = std::make_shared<ChallengeGate>([this](const std::string& text) { log_line(kLogWarning, text); });
    struct sa nsv[4];
    uint32_t nsn = 0;
    // At most four servers are used, and further ones are ignored. An entry is first read as
    // address with port, then as a bare address with port 53. One that parses neither way is
    // skipped without raising nsn, so the next entry reuses its slot.
    for (const auto& server : ua_.dns_servers) {
        if (nsn == 4) break;
        if (sa_decode(&nsv[nsn], server.c_str(), server.size()) == 0 || sa_set_str(&nsv[nsn], server.c_str(), 53) == 0)
            ++nsn;
    }
    char domain[64] = {0};
    // Reached when no configured server was usable. The comma expression first sets nsn to 4, the
    // room in nsv, and dns_srv_get replaces it with the number found. An error or a count of 0
    // falls back to one server on the loopback address.
    if (nsn == 0 && (nsn = 4, dns_srv_get(domain, sizeof domain, nsv, &nsn) || nsn == 0)) {
        sa_set_str(&nsv[0], "127.0.0.1", 53);
        nsn = 1;
    }
    // libre 1.1.0's DNS client binds its two sockets to 0.0.0.0 and ::
    // itself; its configuration has no local address to bind instead.
    if (int err = dnsc_alloc(dnsc_.slot(), nullptr, nsv, nsn)) return from_errno(err);
    // The three 32s are sizes of libre's hash tables, not limits on transactions or connections.
    if (int err = sip_alloc(sip_.slot(), dnsc_.get(), 32, 32, 32, ua_.user_agent.c_str(), &LibreStack::on_sip_exit, this))
        return from_errno(err);
    registrations_.start(sip_.get(), dnsc_.get(), gate_);
    sip_set_trace_handler(sip_.get(), &LibreStack::on_trace);
    // Registered before the session layer's listener, which answers 481
    // to in-dialog requests that match no session and takes them.
    if (int err = sip_listen(app_listener_.slot(), sip_.get(), true, &LibreStack::on_request, this)) return from_errno(err);
    // The last callback names the accounts whose PBX a message came from, judged by source
    // address, port and transport.
    if (Status s = presence_.init(
            sip_.get(), [this] { return registrations_.presence_accounts(); },
            [this](int lamp_id) {
                if (ua_.cb.on_lamp_state) ua_.cb.on_lamp_state(lamp_id);
            },
            [this](const struct sip_msg* msg) {
                return gate_->pbx().accounts_calling_from(
                    PeerAddress{host_text(&msg->src), sa_port(&msg->src), transport_of(msg->tp)});
            });
        s != kSuccess)
        return s;
    // Needs presence_ initialised first, because both share the event socket that presence_ owns.
    mwi_.init(sip_.get(), presence_.event_socket(), mwi_host());
    if (int err = sipsess_listen(sessions_.slot(), sip_.get(), 32, &LibreStack::on_new_session, this)) return from_errno(err);
    // Last: what nothing else took, which libre would report on
    // standard error.
    if (int err = sip_listen(leftover_requests_.slot(), sip_.get(), true, &LibreStack::on_leftover_request, this))
        return from_errno(err);
    // The false asks for responses; the listeners above pass true for requests.
    if (int err = sip_listen(leftover_responses_.slot(), sip_.get(), false, &LibreStack::on_leftover_response, this))
        return from_errno(err);
    udp_socket_ = std::make_unique<SipUdpSocket>(
        sip_.get(), [this](int level, const std::string& text) { log_line(level, text); },
        [this](const struct sa& destination, int err) { registrations_.unreachable(destination, err); });
    tcp_screen_ = std::make_unique<SipTcpScreen>(
        sip_.get(), [this](int level, const std::string& text) { log_line(level, text); });
    const DescriptorTable& table = loop_.descriptors();
    if (table.raise_error)
        log_line(kLogWarning, fmt::format("SIP: the descriptor limit stays at {} ({})", table.soft,
                                          std::strerror(table.raise_error)));
    log_line(kLogInfo, fmt::format("SIP: descriptor limit {} (it was {}), the loop watches {}", table.soft,
                                   table.soft_before, table.size));
    // Takes the size of the loop's descriptor table along with the configured limits, so it has to
    // know what the loop can watch. A peer counts as the PBX by host alone here, whatever its
    // port.
    connection_guard_ = std::make_unique<SipConnectionGuard>(
        connection_limits_, table.size,
        [this](const struct sa& peer) { return gate_->pbx().is_any_pbx_host(host_text(&peer)); },
        [this](int level, const std::string& text) { log_line(level, text); });
    // The check sees the destination and the raw bytes just before they are sent.
    udp_socket_->set_send_check([this](const struct sa& dst, const std::uint8_t* bytes, std::size_t len) {
        return without_foreign_credentials(dst, TransportType::Udp, bytes, len);
    });
    // The connection's check does not know whether TLS runs on it; the
    // PBX's TCP and TLS addresses stand for each other there.
    tcp_send_check_ = std::make_unique<SipTcpSendCheck>(
        [this](int level, const std::string& text) { log_line(level, text); },
        [this](const struct sa& dst, const std::uint8_t* bytes, std::size_t len) {
            return without_foreign_credentials(dst, TransportType::Tcp, bytes, len);
        });
    // This listener is not a member, so it would outlive the stack: finish_shutdown replaces it
    // with an empty one before it releases the registrations the lambda uses.
    tcp_close_reports::listen(
        [this](const struct sa& peer, int err) { registrations_.connection_closed(peer, err); });
    // Comes last because the context copies raw pointers to sip_ and sessions_ as well as the
    // shared gate_. For the same reason finish_shutdown drops calls_ before either of the two.
    calls_ = std::make_unique<LibreCalls>(call_context());
    return kSuccess;
}

// What the registration client asks of the stack.
RegistrationHost LibreStack::registration_host() {
    RegistrationHost host;
    host.log = [this](int level, const std::string& text) { log_line(level, text); };
    host.state_changed = [this](int acc_id) {
        AccountInfo info;
        // Only status 200 counts as registered; 403, for example, tells mwi_ false. mwi_ hears of
        // the change before the application does, and the application is told even if the account
        // can no longer be looked up.
        if (registrations_.info(acc_id, &info) == kSuccess) mwi_.registration_changed(acc_id, info.status == 200);
        if (ua_.cb.on_registration_state) ua_.cb.on_registration_state(acc_id);
    };
    host.account_removed = [this](int acc_id) {
        mwi_.account_removed(acc_id);
        presence_.account_removed(acc_id);
    };
    // A response that matches a registration's transaction does not get as far as
    // on_leftover_response, so the UDP socket is offered it here. The result is ignored because
    // the registration client handles the response in either case.
    host.response_arrived = [this](const struct sip_msg* msg) {
        if (udp_socket_) (void)udp_socket_->take(msg);
    };
    // The second half of begin_shutdown, which leaves sip_ open while accounts are still
    // unregistering. The false lets running transactions finish; finish_shutdown closes with true,
    // which does not wait.
    host.all_unregistered = [this] {
        if (sip_.get()) sip_close(sip_.get(), false);
    };
    return host;
}

// Message waiting trusts the PBX by the address the message came from.
MwiHost LibreStack::mwi_host() {
    MwiHost host;
    host.accounts = [this] { return registrations_.presence_accounts(); };
    host.pbx_accounts_of = [this](const struct sip_msg* msg) {
        return gate_->pbx().accounts_calling_from(
            PeerAddress{host_text(&msg->src), sa_port(&msg->src), transport_of(msg->tp)});
    };
    host.summary_changed = [this](int acc_id, const MessageSummary& summary, bool arrived) {
        if (ua_.cb.on_message_summary) ua_.cb.on_message_summary(acc_id, summary, arrived);
    };
    host.log = [this](int level, const std::string& text) { log_line(level, text); };
    return host;
}

// No level is compared here: the callback receives each line with its level and does any
// filtering. It gets a pointer and a length into text, which it must not keep after returning.
// Without a callback the line is dropped.
void LibreStack::log_line(int level, const std::string& text) {
    if (log_.cb) log_.cb(level, text.data(), static_cast<int>(text.size()));
}

// Plain fields are a snapshot taken at init, while the lambdas look things up when they are
// called. A later change to ua_ therefore reaches the calls only if it is passed on, as
// set_pbx_calls_only does.
CallContext LibreStack::call_context() {
    CallContext ctx;
    ctx.sip = sip_.get();
    ctx.sessions = sessions_.get();
    ctx.media = &media_;
    ctx.callbacks = ua_.cb;
    // A configured maximum of 0 becomes 1, so at least one call is possible.
    ctx.max_calls = std::max(1u, ua_.max_calls);
    ctx.media_address = media_address();
    // Only the first STUN server is used. With no list, or an empty first entry, ctx.stun is left
    // unset.
    if (!ua_.stun_servers.empty() && !ua_.stun_servers.front().empty())
        ctx.stun = std::make_shared<media::StunMapper>(ua_.stun_servers.front());
    ctx.ice = ice_;
    ctx.allow_header = kAllowHeader;
    ctx.event_socket = [this] { return presence_.event_socket(); };
    ctx.account = [this](int acc_id) { return registrations_.call_account(acc_id); };
    ctx.account_for_incoming = [this](const PeerAddress& source, const std::string& user) {
        return registrations_.account_for_incoming(source, user);
    };
    ctx.any_registered = [this] { return registrations_.any_registered(); };
    ctx.gate = gate_;
    // A negative time becomes 0 before the unsigned cast, which would otherwise make it a huge
    // one.
    ctx.incoming_rules.no_answer_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, ua_.no_answer_time.count()));
    ctx.incoming_rules.max_foreign_ringing = ua_.max_foreign_ringing;
    ctx.incoming_rules.pbx_only = ua_.pbx_calls_only;
    ctx.expect_tls_host = expect_tls_host;
    return ctx;
}

// The address RTP binds and the SDP names: the one SIP binds.
std::string LibreStack::media_address() const {
    // Same order as in add_transport_on_loop: the configured address, the source address of the
    // default route, then loopback. The two must be changed together, or the SDP would name
    // another address than SIP uses.
    if (!bind_address_.empty()) return bind_address_;
    struct sa laddr;
    if (net_default_source_addr_get(AF_INET, &laddr)) return "127.0.0.1";
    return host_text(&laddr);
}

// The id is written, and the transport recorded, only after libre has accepted it. A failed
// attempt uses up no id.
Status LibreStack::add_transport_on_loop(TransportType type, const TransportConfig& config, int* transport_id) {
    check_loop_thread();
    if (!sip_.get()) return kEInvalidOp;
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
        // One TLS context serves all TLS transports. The certificate and the verify setting are
        // read when it is first made; a second TLS transport reuses it, and its own settings for
        // these are not looked at.
        if (!tls_.get()) {
            const std::string& certificate = config.certificate_file;
            if (int e = tls_alloc(tls_.slot(), TLS_METHOD_SSLV23, nullptr, nullptr)) return from_errno(e);
            if (!certificate.empty()) {
                if (const std::string why = load_listener_certificate(tls_.get(), certificate); !why.empty()) {
                    // Our own connections still work without it.
                    log_line(kLogWarning, fmt::format("TLS certificate '{}' could not be loaded ({}; it must hold "
                                                      "the certificate and its private key, in PEM, the key without "
                                                      "a passphrase); connections to us over TLS will fail",
                                                      certificate, why));
                    // Starts again with a fresh context so that nothing of the failed load, such
                    // as a certificate without its key, stays in the one used for outgoing
                    // connections.
                    tls_.reset();
                    if (int e = tls_alloc(tls_.slot(), TLS_METHOD_SSLV23, nullptr, nullptr)) return from_errno(e);
                }
            }
            if (config.verify_server) {
                // Unlike a certificate that fails to load, this ends the attempt. The context is
                // dropped as well: if it stayed in tls_, the next TLS transport would find it,
                // skip this block and connect without verification.
                if (Status s = enable_server_verification(tls_.get(), ca_file_); s != kSuccess) {
                    tls_.reset();
                    return s;
                }
            }
        }
        err = sip_transp_add(sip_.get(), tp, &laddr, tls_.get());
    } else {
        err = sip_transp_add(sip_.get(), tp, &laddr);
    }
    if (err) return from_errno(err);
    struct sa bound;
    // With port 0 the system picks the port, and this reads back the real one, say 49152. The
    // steps below need it to find the listening socket. If the query fails, the requested address
    // is kept.
    if (sip_transp_laddr(sip_.get(), &bound, tp, &laddr) == 0) laddr = bound;
    if (type != TransportType::Udp) {
        // Failure leaves a shorter queue for waiting connections but a working transport, so it is
        // logged and the method goes on.
        if (int e = widen_listen_backlog(laddr, kSipListenBacklog))
            log_line(kLogWarning, fmt::format("SIP {}: listen backlog left at libre's 5 ({})", sip_transp_name(tp),
                                              std::strerror(e)));
    }
    if (type == TransportType::Udp && udp_socket_) {
        // The probe's message comes back through the stack's own handlers, where udp_socket_->take
        // recognises it. A failed probe is only logged, and the transport still gets its id.
        if (Status s = udp_socket_->probe(laddr); s != kSuccess)
            log_line(kLogWarning, fmt::format("SIP UDP: probe of the transport failed ({})", s));
    }
    if (type != TransportType::Udp && tcp_screen_) tcp_screen_->watch(laddr, type == TransportType::Tls);
    // Entries are appended and never removed one by one, because the index is the id that accounts
    // hold. Erasing from the middle would point them at another transport.
    transports_.push_back({type, laddr});
    *transport_id = static_cast<int>(transports_.size()) - 1;
    return kSuccess;
}

void LibreStack::on_timer(void* arg) {
    auto* timer = static_cast<Timer*>(arg);
    LibreStack* self = timer->owner;
    // The callback is moved out before the erase, which destroys the Timer and would take the
    // function with it. Running it last, from a local, also lets it start new timers; neither
    // timer nor arg may be used after the erase.
    std::function<void()> due = std::move(timer->due);
    self->timers_.erase(timer->self);
    due();
}

// The caller gets a stack that is not running yet: create and init have to follow before it can do
// SIP work.
std::unique_ptr<Stack> make_libre_stack(LibreStackOptions options) {
    return std::make_unique<LibreStack>(std::move(options));
}

}  // namespace sipstack
