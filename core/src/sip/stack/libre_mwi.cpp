#include "sip/stack/libre_mwi.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "sip/media/libre_ref.h"
#include "sip/stack/account_subscription.h"
#include "sip/stack/libre_text.h"
#include "sip/stack/loop_thread.h"
#include "sip/stack/message_summary_body.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

namespace {

constexpr std::uint32_t kSubscribeExpires = 3600;
// After a subscription fails or ends without the notifier asking for a delay.
constexpr std::uint64_t kResubscribeDelayMs = 60000;
constexpr const char* kEvent = "message-summary";
constexpr const char* kBodyType = "application/simple-message-summary";
constexpr const char* kAcceptedBody = "Accept: application/simple-message-summary\r\n";
constexpr int kLogInfo = 3;
constexpr int kLogWarning = 2;

std::string text_of(const struct pl& pl) { return pl.p ? std::string(pl.p, pl.l) : std::string(); }

bool is_message_summary(const struct sip_msg* msg) {
    const struct sip_hdr* hdr = sip_msg_hdr(msg, SIP_HDR_EVENT);
    struct sipevent_event event;
    return hdr && sipevent_event_decode(&event, &hdr->val) == 0 && pl_strcasecmp(&event.event, kEvent) == 0;
}

}  // namespace

struct LibreMwi::Impl {
    struct Mailbox {
        Impl* owner = nullptr;
        int acc_id = -1;
        PresenceAccount account;
        bool registered = false;
        libre::Ref<struct sipsub> sub;
        libre::Timer retry;
        std::optional<MessageSummary> last;

        ~Mailbox() {
            retry.cancel();
            sub.reset();
        }
    };

    struct sip* sip = nullptr;
    struct sipevent_sock* sock = nullptr;
    MwiHost host;
    std::map<int, std::unique_ptr<Mailbox>> mailboxes;

    ~Impl() { mailboxes.clear(); }

    void log(int level, const std::string& text) const {
        if (host.log) host.log(level, text);
    }

    std::optional<PresenceAccount> account(int acc_id) const {
        const auto list = host.accounts ? host.accounts() : std::vector<PresenceAccount>{};
        for (const auto& a : list)
            if (a.id == acc_id) return a;
        return std::nullopt;
    }

    Mailbox& mailbox(int acc_id) {
        auto& slot = mailboxes[acc_id];
        if (!slot) {
            slot = std::make_unique<Mailbox>();
            slot->owner = this;
            slot->acc_id = acc_id;
        }
        return *slot;
    }

    void subscribe(Mailbox& box) {
        box.retry.cancel();
        box.sub.reset();
        auto found = account(box.acc_id);
        if (!found || found->aor.empty() || !sock) return;
        box.account = std::move(*found);
        const std::string& target = box.account.voicemail_uri.empty() ? box.account.aor : box.account.voicemail_uri;
        const int err = subscribe_from_account(
            box.sub.slot(), sock, target, box.account,
            SubscriptionRequest{kEvent, kSubscribeExpires, kAcceptedBody, &Impl::on_notify, &Impl::on_closed, &box});
        if (err) {
            log(kLogWarning, fmt::format("message waiting: cannot subscribe to {}: {}", target, std::strerror(err)));
            box.retry.start(kResubscribeDelayMs, &Impl::on_retry, &box);
        }
    }

    bool from_pbx(int acc_id, const struct sip_msg* msg) const {
        if (!host.pbx_accounts_of) return false;
        for (int id : host.pbx_accounts_of(msg))
            if (id == acc_id) return true;
        return false;
    }

    // Answers the NOTIFY; gives the summary it carries when it is one.
    std::optional<MessageSummary> read(const struct sip_msg* msg) {
        const std::size_t length = msg->mb ? mbuf_get_left(msg->mb) : 0;
        if (length == 0) {
            (void)sip_treply(nullptr, sip, msg, 200, "OK");
            return std::nullopt;
        }
        if (msg_ctype_cmp(&msg->ctyp, "application", "simple-message-summary") == false) {
            (void)sip_treplyf(nullptr, nullptr, sip, msg, false, 415, "Unsupported Media Type",
                              "%sContent-Length: 0\r\n\r\n", kAcceptedBody);
            return std::nullopt;
        }
        const std::string_view body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), length);
        auto summary = read_message_summary(body);
        (void)sip_treply(nullptr, sip, msg, summary ? 200 : 400, summary ? "OK" : "Bad Request");
        return summary;
    }

    void update(Mailbox& box, const MessageSummary& summary) {
        if (box.last == summary) return;
        const MessageSummary before = box.last.value_or(MessageSummary{});
        const bool arrived = summary.has_counts ? summary.new_messages > before.new_messages
                                                : summary.waiting && !before.waiting;
        box.last = summary;
        if (host.summary_changed) host.summary_changed(box.acc_id, summary, arrived);
    }

    static void on_notify(struct sip* sip, const struct sip_msg* msg, void* arg) {
        auto* box = static_cast<Mailbox*>(arg);
        Impl* self = box->owner;
        if (!self->from_pbx(box->acc_id, msg)) {
            self->log(kLogWarning, fmt::format("message waiting: NOTIFY from {}:{} is not from the account's PBX: refused",
                                               host_text(&msg->src), sa_port(&msg->src)));
            (void)sip_treply(nullptr, sip, msg, 403, "Forbidden");
            return;
        }
        if (auto summary = self->read(msg)) self->update(*box, *summary);
    }

    static void on_closed(int err, const struct sip_msg* msg, const struct sipevent_substate* substate, void* arg) {
        auto* box = static_cast<Mailbox*>(arg);
        box->sub.reset();
        // A PBX without voicemail events says so once; it is asked again
        // when the registration next comes back, not every minute.
        if (msg && (msg->scode == 489 || msg->scode == 405 || msg->scode == 501)) {
            box->owner->log(kLogInfo, fmt::format("message waiting: the PBX of account {} has none ({})", box->acc_id,
                                                  msg->scode));
            return;
        }
        const std::uint64_t delay = resubscribe_delay_ms(substate, kResubscribeDelayMs);
        box->owner->log(kLogInfo, fmt::format("message waiting: subscription of account {} ended ({}); again in {} s",
                                              box->acc_id, msg ? msg->scode : (err ? 0 : 200), delay / 1000));
        box->retry.start(delay, &Impl::on_retry, box);
    }

    static void on_retry(void* arg) {
        auto* box = static_cast<Mailbox*>(arg);
        if (box->sub || !box->registered) return;
        box->owner->subscribe(*box);
    }

    bool take_unsolicited(const struct sip_msg* msg) {
        if (pl_strcmp(&msg->met, "NOTIFY") || pl_isset(&msg->to.tag) || !is_message_summary(msg)) return false;
        const std::vector<int> ids = host.pbx_accounts_of ? host.pbx_accounts_of(msg) : std::vector<int>{};
        if (ids.empty()) {
            log(kLogWarning, fmt::format("message waiting: NOTIFY from {}:{}, which is no account's PBX: refused",
                                         host_text(&msg->src), sa_port(&msg->src)));
            (void)sip_treply(nullptr, sip, msg, 403, "Forbidden");
            return true;
        }
        // The account the PBX names; the PBX's first account when it names none of them.
        int acc_id = ids.front();
        const std::string user = text_of(msg->uri.user);
        const std::string to_user = text_of(msg->to.uri.user);
        for (int id : ids) {
            const auto a = account(id);
            if (a && !a->user.empty() && (a->user == user || a->user == to_user)) {
                acc_id = id;
                break;
            }
        }
        if (auto summary = read(msg)) update(mailbox(acc_id), *summary);
        return true;
    }
};

bool LibreMwi::refuse_foreign_notify(const struct sip_msg* msg) {
    check_loop_thread();
    if (!impl_ || pl_strcmp(&msg->met, "NOTIFY") || !pl_isset(&msg->to.tag) || !is_message_summary(msg)) return false;
    const std::vector<int> ids = impl_->host.pbx_accounts_of ? impl_->host.pbx_accounts_of(msg) : std::vector<int>{};
    for (const auto& [acc_id, box] : impl_->mailboxes)
        if (box->sub && std::find(ids.begin(), ids.end(), acc_id) != ids.end()) return false;
    impl_->log(kLogWarning, fmt::format("message waiting: in-dialog NOTIFY from {}:{}, which is no subscribed account's PBX: refused",
                                        host_text(&msg->src), sa_port(&msg->src)));
    (void)sip_treply(nullptr, impl_->sip, msg, 403, "Forbidden");
    return true;
}

std::optional<MessageSummary> LibreMwi::summary(int acc_id) const {
    check_loop_thread();
    if (!impl_) return std::nullopt;
    const auto found = impl_->mailboxes.find(acc_id);
    if (found == impl_->mailboxes.end()) return std::nullopt;
    return found->second->last;
}

LibreMwi::LibreMwi() = default;
LibreMwi::~LibreMwi() = default;

void LibreMwi::init(struct sip* sip, struct sipevent_sock* sock, MwiHost host) {
    check_loop_thread();
    impl_ = std::make_unique<Impl>();
    impl_->sip = sip;
    impl_->sock = sock;
    impl_->host = std::move(host);
}

void LibreMwi::shutdown() {
    check_loop_thread();
    impl_.reset();
}

void LibreMwi::registration_changed(int acc_id, bool registered) {
    check_loop_thread();
    if (!impl_) return;
    Impl::Mailbox& box = impl_->mailbox(acc_id);
    const bool was = box.registered;
    box.registered = registered;
    // A registration that comes (back) up may be at a PBX that forgot the
    // subscription: subscribed afresh.
    if (registered && !was) impl_->subscribe(box);
}

void LibreMwi::account_removed(int acc_id) {
    check_loop_thread();
    if (impl_) impl_->mailboxes.erase(acc_id);
}

bool LibreMwi::take_unsolicited(const struct sip_msg* msg) {
    check_loop_thread();
    return impl_ && impl_->take_unsolicited(msg);
}

}  // namespace sipstack
