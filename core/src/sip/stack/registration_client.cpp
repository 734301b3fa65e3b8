#include "sip/stack/registration_client.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "sip/stack/credential_lookup.h"
#include "sip/stack/digest.h"
#include "sip/stack/libre_text.h"
#include "sip/stack/loop_thread.h"
#include "sip/stack/next_hop.h"
#include "sip/stack/register_lifetime.h"
#include "sip/stack/tcp_no_delay.h"
#include "sip/stack/tls_verification.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

namespace {

constexpr int kLogWarning = 2;
constexpr int kLogInfo = 3;
constexpr int kLogDebug = 5;
constexpr unsigned kMaxAccounts = 8;
constexpr unsigned kRefreshMarginSecs = 5;
// A registrar that drops every connection right after answering must not
// draw a REGISTER storm: a second loss this soon waits for the retry interval.
constexpr std::uint64_t kRecoveryGapMs = 30000;

TransportType transport_of(enum sip_transp tp) {
    if (tp == SIP_TRANSP_TLS) return TransportType::Tls;
    return tp == SIP_TRANSP_TCP ? TransportType::Tcp : TransportType::Udp;
}

PeerAddress peer_of(const struct sa& sa, TransportType transport) {
    return PeerAddress{host_text(&sa), sa_port(&sa), transport};
}

// The registrar's URI and the proxies', as the PBX's hosts are named.
std::vector<SipUriReading> pbx_names(const AccountConfig& config) {
    std::vector<SipUriReading> out;
    if (auto r = read_sip_uri(config.registrar)) out.push_back(std::move(*r));
    for (const auto& proxy : config.proxy)
        if (auto r = read_sip_uri(proxy)) out.push_back(std::move(*r));
    return out;
}

std::string uri_host(const std::string& uri_text) {
    struct uri uri;
    struct pl pl;
    pl_set_str(&pl, uri_text.c_str());
    if (uri_decode(&uri, &pl)) return {};
    return pl_text(uri.host);
}

}  // namespace

// One account: its REGISTER dialog and where its registration stands.
// libre's handlers get the account itself as their argument.
struct RegistrationClient::Account {
    RegistrationClient* client = nullptr;
    int id = -1;
    AccountConfig cfg;
    std::string contact_user;
    std::string aor;       // for log lines
    std::string tls_host;  // the configured host a TLS server must prove
    libre::Ref<struct sip_dialog> dialog;
    // The REGISTER waiting for its final answer; libre clears it then.
    libre::Ref<struct sip_request> request;
    // Tells of the loss of the connection our binding was made on.
    libre::Ref<struct sip_keepalive> connection_watch;
    std::uint64_t last_recovery_ms = 0;
    libre::Timer refresh_timer;
    libre::Timer keepalive_timer;
    int status = 0;
    std::string status_text;
    bool status_answered = false;
    bool credentials_sent = false;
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
    // The A and AAAA lookups of the registrar's and proxies' names,
    // each of the names' addresses being the PBX's too.
    struct NameLookup {
        Account* acc = nullptr;
        std::uint16_t port = 0;
        TransportType transport = TransportType::Udp;
        libre::Ref<struct dns_query> query;
    };
    std::list<NameLookup> lookups;

    ~Account() {
        // Timers first, then what libre holds, in the order it was always let go.
        refresh_timer.cancel();
        keepalive_timer.cancel();
        connection_watch.reset();
        lookups.clear();
        request.reset();
        dialog.reset();
    }

    ContactBinding binding() const {
        return ContactBinding{contact_user, host_text(&contact_addr), sa_port(&contact_addr)};
    }

    // libre's handlers.
    static int on_register_send(enum sip_transp tp, const struct sa* src, const struct sa* dst, struct mbuf* mb,
                                void* arg);
    static void on_register_response(int err, const struct sip_msg* msg, void* arg);
    static void on_connection_lost(int err, void* arg);
    static void on_refresh_timer(void* arg);
    static void on_keepalive(void* arg);
    static void on_pbx_name(int err, const struct dnshdr* hdr, struct list* ansl, struct list* authl,
                            struct list* addl, void* arg);
};

RegistrationClient::RegistrationClient(RegistrationHost host) : host_(std::move(host)) {}

RegistrationClient::~RegistrationClient() { release(); }

void RegistrationClient::start(struct sip* sip, struct dnsc* dns, std::shared_ptr<ChallengeGate> gate) {
    check_loop_thread();
    sip_ = sip;
    dns_ = dns;
    gate_ = std::move(gate);
    shutting_down_ = false;
}

void RegistrationClient::release() {
    reap_timer_.cancel();
    accounts_.clear();
    lingering_.clear();
    graveyard_.clear();
    sip_ = nullptr;
    dns_ = nullptr;
}

Status RegistrationClient::add(const AccountConfig& config, int* acc_id) {
    check_loop_thread();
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
    pl_set_str(&reg_pl, config.registrar.c_str());
    if (config.registrar.empty() || uri_decode(&reg, &reg_pl) || !pl_isset(&reg.host)) return kEInvalidUri;

    auto acc = std::make_unique<Account>();
    acc->client = this;
    acc->id = next_account_id_++;
    acc->cfg = config;
    acc->contact_user = pl_text(id_addr.uri.user);
    acc->tls_host = uri_host(config.proxy.empty() ? config.registrar : config.proxy.front());
    const std::string aor = pl_text(id_addr.auri);
    const std::string display = pl_text(id_addr.dname);
    acc->aor = aor;

    std::vector<const char*> routes;
    for (const auto& p : acc->cfg.proxy) routes.push_back(p.c_str());
    if (int err = sip_dialog_alloc(acc->dialog.slot(), config.registrar.c_str(), aor.c_str(),
                                   display.empty() ? nullptr : display.c_str(), aor.c_str(),
                                   routes.empty() ? nullptr : routes.data(),
                                   static_cast<uint32_t>(routes.size())))
        return from_errno(err);

    // A registrar or proxy given by its address is the PBX before any registration.
    std::vector<PeerAddress> literal;
    for (const auto& name : pbx_names(config))
        if (auto a = literal_address(name.host, name.port ? name.port : default_port(name), default_transport(name)))
            literal.push_back(*a);
    gate_->pbx().set_literal(acc->id, std::move(literal));

    Account& ref = *acc;
    accounts_[acc->id] = std::move(acc);
    *acc_id = ref.id;
    if (ref.cfg.register_on_add) {
        (void)send_register(ref, ref.cfg.reg_timeout, true);
    } else {
        // An account that does not register still calls through its PBX:
        // the addresses its names have are the PBX's until a registration says more.
        gate_->pbx().begin_cycle(ref.id);
        look_up_pbx_names(ref);
    }
    return kSuccess;
}

Status RegistrationClient::remove(int acc_id) {
    check_loop_thread();
    auto it = accounts_.find(acc_id);
    if (it == accounts_.end()) return kENotFound;
    std::unique_ptr<Account> acc = std::move(it->second);
    accounts_.erase(it);
    if (host_.account_removed) host_.account_removed(acc_id);
    acc->refresh_timer.cancel();
    acc->keepalive_timer.cancel();
    const bool had_binding = acc->status / 100 == 2 || acc->request;
    if (!had_binding || !sip_) {
        gate_->pbx().forget(acc_id);
        return kSuccess;
    }
    // The un-REGISTER outlives the account until its answer arrives, and
    // carries the registrar's digest there: the registrar is still the
    // account's PBX for it, until the account is buried.
    gate_->pbx().leaving(acc_id);
    acc->removing = true;
    Account& ref = *acc;
    lingering_.push_back(std::move(acc));
    if (send_register(ref, 0, true) != kSuccess) bury(ref);
    return kSuccess;
}

Status RegistrationClient::update(int acc_id, bool renew) {
    check_loop_thread();
    auto it = accounts_.find(acc_id);
    if (it == accounts_.end()) return kENotFound;
    return send_register(*it->second, renew ? it->second->cfg.reg_timeout : 0, true);
}

Status RegistrationClient::info(int acc_id, AccountInfo* out) const {
    check_loop_thread();
    auto it = accounts_.find(acc_id);
    if (it == accounts_.end()) return kENotFound;
    const Account& acc = *it->second;
    out->id = acc.id;
    out->uri = acc.cfg.id;
    out->status = acc.status;
    out->status_text = acc.status_text;
    out->status_answered = acc.status_answered;
    out->credentials_sent = acc.credentials_sent;
    out->expires = static_cast<int>(acc.granted_expires);
    return kSuccess;
}

const AccountConfig* RegistrationClient::config(int acc_id) const {
    check_loop_thread();
    auto it = accounts_.find(acc_id);
    return it == accounts_.end() ? nullptr : &it->second->cfg;
}

std::optional<CallAccount> RegistrationClient::call_account(int acc_id) const {
    check_loop_thread();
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
        out.aor = pl_text(addr.auri);
        out.display = pl_text(addr.dname);
    }
    out.contact_user = acc.contact_user;
    out.routes = acc.cfg.proxy;
    out.credentials = acc.cfg.credentials;
    out.tls_host = acc.tls_host;
    out.use_srtp = acc.cfg.use_srtp;
    return out;
}

// A call the PBX routes by a DID or an alias is the account's all the
// same: its PBX sent it. Only then is the Request-URI's user asked.
std::optional<int> RegistrationClient::account_for_incoming(const PeerAddress& source,
                                                            const std::string& user) const {
    check_loop_thread();
    const std::vector<int> at = gate_->pbx().accounts_calling_from(source);
    for (int id : at)
        if (accounts_.count(id) && accounts_.at(id)->contact_user == user) return id;
    for (int id : at)
        if (accounts_.count(id)) return id;
    for (const auto& [id, acc] : accounts_)
        if (acc->contact_user == user) return id;
    return std::nullopt;
}

std::vector<int> RegistrationClient::accounts_answering_as(std::string_view username, std::string_view realm) const {
    check_loop_thread();
    std::vector<int> out;
    const auto answers = [&](const Account& acc) {
        return std::any_of(acc.cfg.credentials.begin(), acc.cfg.credentials.end(), [&](const Credential& c) {
            return c.username == username && (c.realm == "*" || c.realm == realm);
        });
    };
    for (const auto& [id, acc] : accounts_)
        if (answers(*acc)) out.push_back(id);
    for (const auto& acc : lingering_)
        if (answers(*acc)) out.push_back(acc->id);
    return out;
}

bool RegistrationClient::any_registered() const {
    check_loop_thread();
    for (const auto& [id, acc] : accounts_)
        if (acc->status / 100 == 2 && acc->granted_expires > 0) return true;
    return false;
}

// What presence may know of the accounts: address, credentials, routes.
std::vector<PresenceAccount> RegistrationClient::presence_accounts() const {
    check_loop_thread();
    std::vector<PresenceAccount> out;
    for (const auto& [id, acc] : accounts_) {
        out.push_back(presence_account_of(id, acc->cfg));
        out.back().may_answer = [gate = gate_, id](const char* realm) {
            return gate->may_answer(id, realm ? realm : "");
        };
    }
    return out;
}

void RegistrationClient::remove_all() {
    check_loop_thread();
    shutting_down_ = true;
    std::vector<int> ids;
    for (const auto& [id, acc] : accounts_) ids.push_back(id);
    for (int id : ids) (void)remove(id);
}

Status RegistrationClient::send_register(Account& acc, unsigned expires, bool fresh_cycle) {
    check_loop_thread();
    if (!sip_ || !acc.dialog) return kEInvalidOp;
    acc.refresh_timer.cancel();
    acc.request.reset();
    if (fresh_cycle) {
        acc.auth_rounds = 0;
        if (!acc.removing) {
            gate_->pbx().begin_cycle(acc.id);
            look_up_pbx_names(acc);
        }
    }
    acc.requested_expires = expires;
    expect_tls_host(acc.tls_host);
    int err = sip_drequestf(acc.request.slot(), sip_, true, "REGISTER", acc.dialog.get(), 0, nullptr,
                            &Account::on_register_send, &Account::on_register_response, &acc,
                            "Expires: %u\r\n"
                            "%s"
                            "Content-Length: 0\r\n"
                            "\r\n",
                            expires, acc.authorization.c_str());
    expect_tls_host({});
    if (err) {
        fail_registration(acc, 503, "Service Unavailable", errno_text(err));
        return from_errno(err);
    }
    return kSuccess;
}

int RegistrationClient::Account::on_register_send(enum sip_transp tp, const struct sa* src, const struct sa* dst,
                                                  struct mbuf* mb, void* arg) {
    auto* acc = static_cast<Account*>(arg);
    if (dst) {
        acc->next_hop = *dst;
        acc->next_hop_tp = tp;
        // Wherever the registrar's name led, failovers too.
        if (!acc->removing)
            acc->client->gate_->pbx().add(acc->id, peer_of(*dst, transport_of(tp)));
    }
    if (tp == SIP_TRANSP_TLS) expect_tls_host(acc->tls_host);
    if (acc->requested_expires > 0 || acc->contact_tp == SIP_TRANSP_NONE) {
        acc->contact_addr = *src;
        acc->contact_tp = tp;
    }
    return mbuf_printf(mb, "Contact: <sip:%s@%J%s>;expires=%u\r\n", acc->contact_user.c_str(),
                       &acc->contact_addr, sip_transp_param(acc->contact_tp), acc->requested_expires);
}

void RegistrationClient::Account::on_register_response(int err, const struct sip_msg* msg, void* arg) {
    auto* acc = static_cast<Account*>(arg);
    acc->client->handle_register_response(*acc, err, msg);
}

void RegistrationClient::handle_register_response(Account& acc, int err, const struct sip_msg* msg) {
    if (msg) {
        set_tcp_no_delay(msg);
        if (host_.response_arrived) host_.response_arrived(msg);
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
        fail_registration(acc, msg->scode, pl_text(msg->reason),
                          acc.auth_rounds > 0 ? "credentials refused" : "no credentials for the challenge", true);
        return;
    }
    if (msg->scode >= 300) {
        fail_registration(acc, msg->scode, pl_text(msg->reason), {}, true);
        return;
    }
    acc.failures = 0;
    acc.auth_rounds = 0;
    if (acc.requested_expires > 0) gate_->pbx().registered(acc.id);
    acc.status = msg->scode;
    acc.status_text = pl_text(msg->reason);
    acc.status_answered = true;
    acc.credentials_sent = false;
    acc.granted_expires = acc.requested_expires == 0 ? 0 : granted_lifetime(msg, acc.binding(), acc.requested_expires);
    if (acc.granted_expires > 0) {
        // Refreshed before the lifetime actually granted runs out.
        const unsigned refresh =
            acc.granted_expires > kRefreshMarginSecs * 2 ? acc.granted_expires - kRefreshMarginSecs : acc.granted_expires / 2 + 1;
        acc.refresh_timer.start(std::uint64_t{refresh} * 1000, &Account::on_refresh_timer, &acc);
        start_keepalive(acc);
        watch_connection(acc, msg);
    } else {
        acc.keepalive_timer.cancel();
        acc.connection_watch.reset();
    }
    notify_reg_state(acc.id);
}

// Over TCP and TLS the registrar reaches us only on the connection the
// binding was made on: when it closes or resets, the binding is as good
// as gone. libre's keep-alive on the connection tells of that (and
// pings it, RFC 5626).
void RegistrationClient::watch_connection(Account& acc, const struct sip_msg* msg) {
    acc.connection_watch.reset();
    if (msg->tp != SIP_TRANSP_TCP && msg->tp != SIP_TRANSP_TLS) return;
    if (int err = sip_keepalive_start(acc.connection_watch.slot(), sip_, msg, acc.cfg.keepalive_interval,
                                      &Account::on_connection_lost, &acc))
        log_line(kLogDebug, fmt::format("registration of {}: connection not watched: {}", acc.aor, errno_text(err)));
}

void RegistrationClient::Account::on_connection_lost(int err, void* arg) {
    auto* acc = static_cast<Account*>(arg);
    acc->client->connection_lost(*acc, err);
}

void RegistrationClient::connection_lost(Account& acc, int err) {
    // libre has already let go of the watch.
    acc.connection_watch.forget();
    if (acc.removing || acc.request || acc.status / 100 != 2) return;
    log_line(kLogInfo, fmt::format("registration of {}: connection to the registrar lost ({}); registering again",
                                   acc.aor, errno_text(err)));
    register_again(acc);
}

// A registrar that went away, or restarted and forgot us: registered
// again at once, unless that was already done a moment ago.
void RegistrationClient::register_again(Account& acc) {
    const std::uint64_t now = tmr_jiffies();
    const bool recent = acc.last_recovery_ms != 0 && now - acc.last_recovery_ms < kRecoveryGapMs;
    acc.last_recovery_ms = now;
    const std::uint64_t delay = recent ? std::uint64_t{acc.cfg.reg_retry_interval} * 1000 : 0;
    acc.refresh_timer.start(delay, &Account::on_refresh_timer, &acc);
}

// An ICMP error for a destination: a REGISTER waiting there fails at
// once instead of after its transaction's 32 s, and a binding there is
// made again, since a registrar that was down has forgotten it.
void RegistrationClient::unreachable(const struct sa& destination, int err) {
    check_loop_thread();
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
            acc.request.reset();
            fail_registration(acc, 503, "Service Unavailable", "registrar unreachable: " + errno_text(err));
        } else if (acc.status / 100 == 2) {
            log_line(kLogInfo, fmt::format("registration of {}: registrar unreachable ({}); registering again",
                                           acc.aor, errno_text(err)));
            register_again(acc);
        }
    }
}

// A REGISTER is watched from the moment it goes: the registrar answers
// on the connection it came on, so once that closes no answer can come,
// and the try fails now rather than at its transaction's time-out.
void RegistrationClient::connection_closed(const struct sa& peer, int err) {
    check_loop_thread();
    const auto waiting_there = [&](const Account& acc) {
        return acc.request && (acc.next_hop_tp == SIP_TRANSP_TCP || acc.next_hop_tp == SIP_TRANSP_TLS) &&
               sa_cmp(&acc.next_hop, &peer, SA_ALL);
    };
    const std::string detail =
        "connection closed before the answer" + (err ? ": " + errno_text(err) : std::string());
    std::vector<int> ids;
    for (const auto& [id, acc] : accounts_)
        if (waiting_there(*acc)) ids.push_back(id);
    for (int id : ids) {
        auto it = accounts_.find(id);
        if (it == accounts_.end() || !waiting_there(*it->second)) continue;
        Account& acc = *it->second;
        // Dropping our hold on a REGISTER under way ends it.
        acc.request.reset();
        fail_registration(acc, 503, "Service Unavailable", detail);
    }
    std::vector<Account*> leaving;
    for (const auto& acc : lingering_)
        if (waiting_there(*acc)) leaving.push_back(acc.get());
    for (Account* acc : leaving) {
        log_line(kLogInfo, fmt::format("un-REGISTER of {}: {}", acc->aor, detail));
        acc->request.reset();
        bury(*acc);
    }
}

// Builds the Authorization line for the challenge; false when there is no
// matching credential or the same credential was already refused.
bool RegistrationClient::answer_challenge(Account& acc, const struct sip_msg* msg) {
    const bool proxy = msg->scode == 407;
    const struct sip_hdr* hdr = sip_msg_hdr(msg, proxy ? SIP_HDR_PROXY_AUTHENTICATE : SIP_HDR_WWW_AUTHENTICATE);
    if (!hdr) return false;
    struct httpauth_digest_chall chall;
    if (httpauth_digest_challenge_decode(&chall, &hdr->val)) return false;
    DigestChallenge challenge{pl_text(chall.realm), pl_text(chall.nonce), pl_text(chall.opaque),
                              pl_text(chall.algorithm), pl_text(chall.qop),
                              pl_isset(&chall.stale) && !pl_strcasecmp(&chall.stale, "true")};
    // The REGISTER goes to the registrar by definition: its realms are the
    // ones the account's credentials answer elsewhere too.
    if (!acc.removing) gate_->pbx().add_realm(acc.id, challenge.realm);
    if (acc.auth_rounds > 0 && !challenge.stale) return false;
    if (acc.auth_rounds > 3) return false;
    const Credential* cred = credential_for_realm(acc.cfg.credentials, challenge.realm);
    if (!cred) return false;
    DigestInput input;
    input.username = cred->username;
    input.password = cred->data;
    input.password_is_ha1 = cred->data_type == Credential::DataType::Digest;
    input.method = "REGISTER";
    input.uri = acc.cfg.registrar;
    input.cnonce = fmt::format("{:08x}{:08x}", rand_u32(), rand_u32());
    input.nonce_count = ++acc.nonce_count;
    acc.authorization = fmt::format("{}: {}\r\n", proxy ? "Proxy-Authorization" : "Authorization",
                                    digest_authorization(challenge, input));
    ++acc.auth_rounds;
    return true;
}

void RegistrationClient::fail_registration(Account& acc, int code, std::string reason, const std::string& detail,
                                           bool answered) {
    log_line(kLogWarning, fmt::format("registration of {} failed: {} {}{}", acc.aor, code, reason,
                                      detail.empty() ? std::string() : " (" + detail + ")"));
    acc.status = code;
    acc.status_text = std::move(reason);
    acc.status_answered = answered;
    // The refused REGISTER carried our answer to the registrar's challenge.
    acc.credentials_sent = answered && acc.auth_rounds > 0;
    acc.granted_expires = 0;
    acc.authorization.clear();
    acc.keepalive_timer.cancel();
    acc.connection_watch.reset();
    ++acc.failures;
    unsigned delay = acc.cfg.reg_retry_interval;
    if (acc.failures == 1 && acc.cfg.reg_first_retry_interval > 0) delay = acc.cfg.reg_first_retry_interval;
    else if (acc.cfg.reg_retry_random_interval > 0) delay += rand_u32() % (acc.cfg.reg_retry_random_interval + 1);
    if (delay > 0) acc.refresh_timer.start(std::uint64_t{delay} * 1000, &Account::on_refresh_timer, &acc);
    notify_reg_state(acc.id);
}

void RegistrationClient::Account::on_refresh_timer(void* arg) {
    auto* acc = static_cast<Account*>(arg);
    (void)acc->client->send_register(*acc, acc->cfg.reg_timeout, true);
}

// NAT bindings of UDP signalling are kept open with a blank line.
void RegistrationClient::start_keepalive(Account& acc) {
    if (acc.cfg.keepalive_interval == 0 || acc.server_tp != SIP_TRANSP_UDP) return;
    if (!acc.keepalive_timer.running())
        acc.keepalive_timer.start(std::uint64_t{acc.cfg.keepalive_interval} * 1000, &Account::on_keepalive, &acc);
}

void RegistrationClient::Account::on_keepalive(void* arg) {
    auto* acc = static_cast<Account*>(arg);
    acc->client->keepalive(*acc);
}

void RegistrationClient::keepalive(Account& acc) {
    if (libre::Ref<struct mbuf> mb{mbuf_alloc(4)}) {
        (void)mbuf_write_str(mb.get(), "\r\n\r\n");
        mb->pos = 0;
        (void)sip_send(sip_, nullptr, acc.server_tp, &acc.server, mb.get());
    }
    acc.keepalive_timer.start(std::uint64_t{acc.cfg.keepalive_interval} * 1000, &Account::on_keepalive, &acc);
}

// Every address the PBX's names have, looked up again with each
// registration: a PBX reached at one of them may speak from another.
void RegistrationClient::look_up_pbx_names(Account& acc) {
    acc.lookups.clear();
    if (!dns_) return;
    for (const auto& name : pbx_names(acc.cfg)) {
        if (literal_address(name.host, 0, TransportType::Udp)) continue;
        const std::uint16_t port = name.port ? name.port : default_port(name);
        const TransportType transport = default_transport(name);
        for (const std::uint16_t type : {DNS_TYPE_A, DNS_TYPE_AAAA}) {
            auto& lookup = acc.lookups.emplace_back();
            lookup.acc = &acc;
            lookup.port = port;
            lookup.transport = transport;
            if (int err = dnsc_query(lookup.query.slot(), dns_, name.host.c_str(), type, DNS_CLASS_IN, true,
                                     &Account::on_pbx_name, &lookup)) {
                log_line(kLogDebug, fmt::format("registration of {}: {} not looked up: {}", acc.aor, name.host,
                                                errno_text(err)));
                acc.lookups.pop_back();
            }
        }
    }
}

void RegistrationClient::Account::on_pbx_name(int err, const struct dnshdr*, struct list* ansl, struct list*,
                                               struct list*, void* arg) {
    auto* lookup = static_cast<NameLookup*>(arg);
    // libre lets go of the query once it has answered.
    lookup->query.forget();
    Account& acc = *lookup->acc;
    if (err || acc.removing) return;
    for (struct le* le = list_head(ansl); le; le = le->next) {
        const auto* rr = static_cast<const struct dnsrr*>(le->data);
        struct sa sa;
        if (rr->type == DNS_TYPE_A) sa_set_in(&sa, rr->rdata.a.addr, lookup->port);
        else if (rr->type == DNS_TYPE_AAAA) sa_set_in6(&sa, rr->rdata.aaaa.addr, lookup->port);
        else continue;
        acc.client->gate_->pbx().add(acc.id, peer_of(sa, lookup->transport));
    }
}

void RegistrationClient::notify_reg_state(int acc_id) {
    if (host_.state_changed) host_.state_changed(acc_id);
}

void RegistrationClient::log_line(int level, const std::string& text) {
    if (host_.log) host_.log(level, text);
}

// Frees a lingering account outside the libre handler that reported on it.
void RegistrationClient::bury(Account& acc) {
    auto it = std::find_if(lingering_.begin(), lingering_.end(), [&](const auto& p) { return p.get() == &acc; });
    if (it == lingering_.end()) return;
    gate_->pbx().forget(acc.id);
    graveyard_.push_back(std::move(*it));
    lingering_.erase(it);
    reap_timer_.start(0, &RegistrationClient::on_reap, this);
    if (shutting_down_ && lingering_.empty() && sip_ && host_.all_unregistered) host_.all_unregistered();
}

void RegistrationClient::on_reap(void* arg) { static_cast<RegistrationClient*>(arg)->graveyard_.clear(); }

}  // namespace sipstack
