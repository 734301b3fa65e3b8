/*
 * Runs two sides of presence over one libre event socket: subscriptions we make for lamps, and
 * subscriptions others make to our accounts. A Lamp is handed to libre as the callback argument.
 * Its NOTIFYs come back through on_notify, which checks the sender, reads the body, answers, and
 * stores the result by update() or show_dialogs(), and these call the lamp handler only on a
 * change. When a subscription closes, a timer leads through on_retry to a new one, unless the lamp
 * is held to dialog events its PBX lacks. In the other direction accept_watcher matches the To
 * address with an account and sends a PIDF built from that account's entry in own. init() must
 * succeed first: until then the other methods fail, do nothing or return null.
 */
#include "sip/stack/libre_presence.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "sip/media/libre_ref.h"
#include "sip/stack/account_subscription.h"
#include "sip/stack/dialog_info_body.h"
#include "sip/stack/loop_thread.h"
#include "sip/stack/presence_body.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {

namespace {

// Expiry times are in seconds, as SIP counts them. A lamp asks for ten minutes; a watcher that
// names no time gets ten minutes, and one that asks for more than an hour is held to an hour.
constexpr std::uint32_t kSubscribeExpires = 600;
constexpr std::uint32_t kWatcherExpiresDefault = 600;
constexpr std::uint32_t kWatcherExpiresMax = 3600;
// After a subscription ends without the notifier asking for a delay.
constexpr std::uint64_t kResubscribeDelayMs = 60000;
// Whole header lines, CRLF included, since they are put as they stand into the SUBSCRIBE and in
// front of Content-Length in a 415 reply. Without the CRLF the next header would run into this
// one.
constexpr const char* kAcceptedBodies = "Accept: application/pidf+xml, application/xpidf+xml\r\n";
constexpr const char* kAcceptedDialogBody = "Accept: application/dialog-info+xml\r\n";

// A pl only points into someone else's buffer and has no terminator, so the text is copied to
// outlive the message. An unset pl gives an empty string.
std::string text_of(const struct pl& pl) { return pl.p ? std::string(pl.p, pl.l) : std::string(); }

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Zero means the address named no port and agrees with every port: 0 and 5060 agree, 5060 and 5070
// do not. So two ports that both agree with 0 need not agree with each other.
bool ports_agree(std::uint16_t a, std::uint16_t b) { return a == 0 || b == 0 || a == b; }

}  // namespace

// If the configured address cannot be decoded, aor, user and host stay empty. add_lamp then
// answers kENotFound for the account and accept_watcher passes over it. may_answer is not set
// here.
PresenceAccount presence_account_of(int id, const AccountConfig& config) {
    PresenceAccount out;
    out.id = id;
    out.routes = config.proxy;
    out.registrar = config.registrar;
    out.voicemail_uri = config.voicemail_uri;
    out.credentials = config.credentials;
    struct sip_addr addr;
    struct pl pl;
    pl_set_str(&pl, config.id.c_str());
    if (sip_addr_decode(&addr, &pl) == 0) {
        out.aor = text_of(addr.auri);
        out.display_name = text_of(addr.dname);
        out.user = text_of(addr.uri.user);
        out.host = lower(text_of(addr.uri.host));
        out.port = addr.uri.port;
    }
    return out;
}

// Must stay at one address while it lives: libre holds it as the argument of on_subscribe, and
// each Lamp and Watcher points back to it.
struct LibrePresence::Impl {
    // Lives on the heap behind a unique_ptr because libre's subscriber and the retry timer keep
    // its address; it must not be copied or moved.
    struct Lamp {
        Impl* owner = nullptr;
        int id = -1;
        std::string uri;
        PresenceAccount account;
        // Read only by add_lamp. A lamp added without it is stored but sends no SUBSCRIBE, so its
        // status stays Unknown.
        bool subscribe = false;
        // Subscribed to the dialog package; cleared for good when the PBX
        // answers it has none.
        bool dialog_event = false;
        // Decides what a 489 to the dialog package does: with it the lamp turns to presence,
        // without it the lamp goes unknown and is not tried again.
        bool presence_fallback = true;
        // The calls known so far, by dialog id. They are kept between NOTIFYs because a partial
        // document carries only what changed.
        std::map<std::string, DialogEntry> dialogs;
        // Set while a subscription is held; on_retry looks at it so as not to start a second one.
        libre::Ref<struct sipsub> sub;
        libre::Timer retry;
        LampStatus status = LampStatus::Unknown;
        RpidActivity activity = RpidActivity::Unknown;
        std::string note;
        LampDialogState dialog = LampDialogState::None;
        std::string caller;
        // Set only while a call rings whose call id and both tags are known, since a pickup has to
        // name all three.
        std::optional<ReplacesTarget> pickup;

        // The timer goes first, so on_retry cannot run with a lamp that is being destroyed.
        ~Lamp() {
            retry.cancel();
            // Releasing the subscriber sends the un-SUBSCRIBE.
            sub.reset();
        }
    };

    // libre holds its address as the argument of on_watcher_closed, so it too stays behind a
    // unique_ptr. The entity is the account's address as written into the PIDF.
    struct Watcher {
        Impl* owner = nullptr;
        int acc_id = -1;
        std::string entity;
        // Releasing the notifier sends the final NOTIFY.
        libre::Ref<struct sipnot> notifier;
    };

    // What set_online_status stored for an account. An account without an entry is shown with
    // these defaults, that is, as online.
    struct OwnStatus {
        bool online = true;
        RpidElement element;
    };

    struct sip* sip = nullptr;
    libre::Ref<struct sipevent_sock> sock;
    AccountList accounts;
    LampStateHandler on_lamp_state;
    PbxAccountsOf pbx_accounts_of;
    std::map<int, std::unique_ptr<Lamp>> lamps;
    std::vector<std::unique_ptr<Watcher>> watchers;
    std::map<int, OwnStatus> own;
    // Only counts up, so the id of a removed lamp is not handed out again until a new init()
    // starts from 0.
    int next_lamp_id = 0;

    // Subscriptions and watchers end while the socket they were made on is still held.
    ~Impl() {
        lamps.clear();
        watchers.clear();
        sock.reset();
    }

    // The account a lamp subscribes from: the given one, else the first
    // whose host is the lamp's, else the first one.
    std::optional<PresenceAccount> account_for(const LampConfig& config) {
        const auto list = accounts ? accounts() : std::vector<PresenceAccount>{};
        // An account asked for by id gets no substitute: if it is gone, the lamp is refused rather
        // than subscribed from another account.
        if (config.acc_id >= 0) {
            for (const auto& a : list)
                if (a.id == config.acc_id) return a;
            return std::nullopt;
        }
        struct uri uri;
        struct pl pl;
        pl_set_str(&pl, config.uri.c_str());
        if (uri_decode(&uri, &pl) == 0) {
            const std::string host = lower(text_of(uri.host));
            // The first pass wants host and port, the second takes the host alone. With accounts
            // on one host at 5060 and 5070, a lamp at 5070 gets the second account, a lamp at 5080
            // falls through to the first, and a lamp without a port gets the first at once.
            for (const auto& a : list)
                if (a.host == host && ports_agree(a.port, uri.port)) return a;
            for (const auto& a : list)
                if (a.host == host) return a;
        }
        // Reached when the lamp's URI cannot be decoded or no account shares its host.
        if (list.empty()) return std::nullopt;
        return list.front();
    }

    // The event and its Accept header both follow dialog_event, so clearing that flag is all it
    // takes for the next call to ask for presence. The lamp goes along as the callback argument
    // and must not move afterwards.
    Status subscribe(Lamp& lamp) {
        const int err = subscribe_from_account(
            lamp.sub.slot(), sock.get(), lamp.uri, lamp.account,
            SubscriptionRequest{lamp.dialog_event ? "dialog" : "presence", kSubscribeExpires,
                                lamp.dialog_event ? kAcceptedDialogBody : kAcceptedBodies, &Impl::on_notify,
                                &Impl::on_subscription_closed, &lamp});
        return err == ENOMEM ? kENoMem : from_errno(err);
    }

    // Without a pbx_accounts_of callback no sender can be matched, so each NOTIFY is refused
    // rather than believed.
    bool from_pbx(const Lamp& lamp, const struct sip_msg* msg) const {
        if (!pbx_accounts_of) return false;
        const std::vector<int> ids = pbx_accounts_of(msg);
        return std::find(ids.begin(), ids.end(), lamp.account.id) != ids.end();
    }

    // libre leaves the reply to this handler, so each path must send exactly one. Dialog lamps
    // branch off before any check because take_dialog_notify makes its own.
    static void on_notify(struct sip* sip, const struct sip_msg* msg, void* arg) {
        auto* lamp = static_cast<Lamp*>(arg);
        if (lamp->dialog_event) {
            lamp->owner->take_dialog_notify(*lamp, msg);
            return;
        }
        // Whether the party is there is the PBX's to say, as its calls are.
        if (!lamp->owner->from_pbx(*lamp, msg)) {
            (void)sip_treply(nullptr, sip, msg, 403, "Forbidden");
            return;
        }
        // A message may come without a buffer. An empty body says nothing new: it is answered 200
        // and the lamp keeps what it showed.
        const std::size_t length = msg->mb ? mbuf_get_left(msg->mb) : 0;
        if (length == 0) {
            (void)sip_treply(nullptr, sip, msg, 200, "OK");
            return;
        }
        const std::string type = text_of(msg->ctyp.type) + "/" + text_of(msg->ctyp.subtype);
        const std::string_view body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), length);
        const auto reading = read_presence_body(type, body);
        // A failed read has two causes, told apart by the media type: a known presence type means
        // the body was bad and gets 400, any other gets 415 with the types we accept.
        if (!reading) {
            const std::string media = lower(type);
            if (media != "application/pidf+xml" && media != "application/xpidf+xml" &&
                media != "application/cpim-pidf+xml")
                (void)sip_treplyf(nullptr, nullptr, sip, msg, false, 415, "Unsupported Media Type",
                                  "%sContent-Length: 0\r\n\r\n", kAcceptedBodies);
            else
                (void)sip_treply(nullptr, sip, msg, 400, "Bad Request");
            return;
        }
        (void)sip_treply(nullptr, sip, msg, 200, "OK");
        // The reply is already sent, so the lamp handler called from here cannot hold it up. The
        // dialog state takes its default, None, as this lamp has no dialog package.
        lamp->owner->update(*lamp, reading->status, reading->activity, reading->note);
    }

    // Who calls whom is the PBX's to say: the lamp's state and the caller it
    // shows are taken from no one else.
    void take_dialog_notify(Lamp& lamp, const struct sip_msg* msg) {
        if (!from_pbx(lamp, msg)) {
            (void)sip_treply(nullptr, sip, msg, 403, "Forbidden");
            return;
        }
        const std::size_t length = msg->mb ? mbuf_get_left(msg->mb) : 0;
        if (length == 0) {
            (void)sip_treply(nullptr, sip, msg, 200, "OK");
            return;
        }
        // With the type settled here, a failed read below can only mean a bad body, hence the
        // plain 400.
        if (!msg_ctype_cmp(&msg->ctyp, "application", "dialog-info+xml")) {
            (void)sip_treplyf(nullptr, nullptr, sip, msg, false, 415, "Unsupported Media Type",
                              "%sContent-Length: 0\r\n\r\n", kAcceptedDialogBody);
            return;
        }
        const std::string_view body(reinterpret_cast<const char*>(mbuf_buf(msg->mb)), length);
        const auto reading = read_dialog_info_body("application/dialog-info+xml", body);
        if (!reading) {
            (void)sip_treply(nullptr, sip, msg, 400, "Bad Request");
            return;
        }
        (void)sip_treply(nullptr, sip, msg, 200, "OK");
        // A full document replaces the table, a partial one is merged into it. With a and b known,
        // a partial document that ends a leaves b and the lamp stays busy, while a full document
        // without dialogs empties the table and the lamp goes idle.
        if (reading->full) lamp.dialogs.clear();
        for (const auto& entry : reading->dialogs) {
            // At the limit new ids are dropped but known ones are still updated, so partial
            // documents that keep bringing new ids cannot grow the table without end.
            if (entry.state == DialogState::Terminated) lamp.dialogs.erase(entry.id);
            else if (lamp.dialogs.size() < kMaxDialogsPerDocument || lamp.dialogs.count(entry.id))
                lamp.dialogs[entry.id] = entry;
        }
        show_dialogs(lamp);
    }

    // Ringing while a call to the lamp's party is early, the one a pickup
    // would take; busy while any call of theirs is up or being placed.
    void show_dialogs(Lamp& lamp) {
        // Idle rather than None: a document has been read, so an empty table means the party is
        // free.
        LampDialogState state = LampDialogState::Idle;
        std::string caller;
        std::optional<ReplacesTarget> pickup;
        // Goes in order of dialog id. A busy entry does not end the search, as a later one may
        // ring: a confirmed call followed by an early incoming one shows Ringing. If several ring,
        // the first is shown. An early call the party placed itself counts as Busy.
        for (const auto& [id, entry] : lamp.dialogs) {
            if (entry.state == DialogState::Early && entry.direction != DialogDirection::Initiator) {
                state = LampDialogState::Ringing;
                caller = !entry.remote_display.empty() ? entry.remote_display : entry.remote_identity;
                // The watched party receives the pickup: its tag is the to-tag.
                // Only a call still ringing may be taken.
                if (!entry.call_id.empty() && !entry.local_tag.empty() && !entry.remote_tag.empty())
                    pickup = ReplacesTarget{entry.call_id, entry.local_tag, entry.remote_tag, true};
                break;
            }
            state = LampDialogState::Busy;
        }
        // Compared on its own because a second call from the same caller leaves state and caller
        // as they were but needs other tags for a pickup. It has to be worked out before the new
        // target is stored below.
        const bool same_pickup = lamp.pickup.has_value() == pickup.has_value() &&
                                 (!pickup || (lamp.pickup->call_id == pickup->call_id &&
                                              lamp.pickup->to_tag == pickup->to_tag &&
                                              lamp.pickup->from_tag == pickup->from_tag));
        lamp.pickup = std::move(pickup);
        if (lamp.dialog == state && lamp.caller == caller && same_pickup) return;
        lamp.dialog = state;
        lamp.caller = std::move(caller);
        if (on_lamp_state) on_lamp_state(lamp.id);
    }

    // libre calls this once the subscription is over. msg can be null when no message ended it, so
    // it is tested before its code is read; 489 is SIP's Bad Event.
    static void on_subscription_closed(int, const struct sip_msg* msg, const struct sipevent_substate* substate,
                                       void* arg) {
        auto* lamp = static_cast<Lamp*>(arg);
        // Let go first, since on_retry does nothing while a subscriber is still held.
        lamp->sub.reset();
        if (lamp->dialog_event && lamp->presence_fallback && msg && msg->scode == 489) {
            // A PBX without dialog events may still have presence.
            lamp->dialog_event = false;
            lamp->dialogs.clear();
            // Goes through the timer even without a delay, so the new SUBSCRIBE is made from
            // on_retry and not inside libre's close callback.
            lamp->retry.start(0, &Impl::on_retry, lamp);
            return;
        }
        if (lamp->dialog_event && msg && msg->scode == 489) {
            // Held to dialog events by its setting: asking again would hear the same.
            lamp->dialogs.clear();
            // update() does not touch the pickup, so it is dropped here; otherwise a call that can
            // no longer be followed would still be offered.
            lamp->pickup.reset();
            lamp->owner->update(*lamp, LampStatus::Unknown, RpidActivity::Unknown, "", LampDialogState::None);
            return;
        }
        // One minute unless the notifier named its own delay. The timer is set before update(),
        // which comes last because it calls the handler, and the lamp is not used after that.
        lamp->retry.start(resubscribe_delay_ms(substate, kResubscribeDelayMs), &Impl::on_retry, lamp);
        lamp->dialogs.clear();
        lamp->pickup.reset();
        lamp->owner->update(*lamp, LampStatus::Unknown, RpidActivity::Unknown, "", LampDialogState::None);
    }

    // Does nothing if a subscriber exists or the socket is gone. If the SUBSCRIBE cannot even be
    // started, it tries again each minute; once started, a later failure comes back through
    // on_subscription_closed.
    static void on_retry(void* arg) {
        auto* lamp = static_cast<Lamp*>(arg);
        if (lamp->sub || !lamp->owner->sock) return;
        if (lamp->owner->subscribe(*lamp) != kSuccess)
            lamp->retry.start(kResubscribeDelayMs, &Impl::on_retry, lamp);
    }

    // Returns quietly when nothing differs, so NOTIFYs that only repeat the state do not reach the
    // handler. A caller's name is kept only while the lamp rings.
    void update(Lamp& lamp, LampStatus status, RpidActivity activity, const std::string& note,
                LampDialogState dialog = LampDialogState::None) {
        if (lamp.status == status && lamp.activity == activity && lamp.note == note && lamp.dialog == dialog) return;
        lamp.status = status;
        lamp.activity = activity;
        lamp.note = note;
        lamp.dialog = dialog;
        if (dialog != LampDialogState::Ringing) lamp.caller.clear();
        if (on_lamp_state) on_lamp_state(lamp.id);
    }

    // Watchers may subscribe to our own accounts' addresses only.
    static bool on_subscribe(const struct sip_msg* msg, void* arg) {
        // True tells libre the request is dealt with, which holds because accept_watcher answers
        // it on each of its paths.
        static_cast<Impl*>(arg)->accept_watcher(msg);
        return true;
    }

    void accept_watcher(const struct sip_msg* msg) {
        // A missing Event header, one that cannot be decoded and one for another package all get
        // 489. pl_strcasecmp gives 0 on a match, so nonzero means another event.
        const struct sip_hdr* hdr = sip_msg_hdr(msg, SIP_HDR_EVENT);
        struct sipevent_event event;
        if (!hdr || sipevent_event_decode(&event, &hdr->val) || pl_strcasecmp(&event.event, "presence")) {
            (void)sip_treplyf(nullptr, nullptr, sip, msg, false, 489, "Bad Event",
                              "Allow-Events: presence\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        const std::string user = text_of(msg->to.uri.user);
        const std::string host = lower(text_of(msg->to.uri.host));
        const auto list = accounts ? accounts() : std::vector<PresenceAccount>{};
        // Points into list, which must therefore stay alive and unchanged until this method is
        // done with it.
        const PresenceAccount* target = nullptr;
        bool user_known = false;
        for (const auto& a : list) {
            // The user part is compared exactly, the host in lower case. A user match at another
            // host does not end the loop, since a further account may have the same user at the
            // right host.
            if (a.user.empty() || a.user != user) continue;
            user_known = true;
            if (a.host == host && ports_agree(a.port, msg->to.uri.port)) {
                target = &a;
                break;
            }
        }
        if (!target) {
            // Our user at another domain is not ours to answer for.
            (void)sip_treply(nullptr, sip, msg, user_known ? 403 : 404, user_known ? "Forbidden" : "Not Found");
            return;
        }

        auto watcher = std::make_unique<Watcher>();
        watcher->owner = this;
        watcher->acc_id = target->id;
        watcher->entity = target->aor;
        // Expires: 0 asks for the state once. The header must also be present, since a missing one
        // reads as 0 too but should get the default time.
        const bool fetch_only = pl_isset(&msg->expires) && pl_u32(&msg->expires) == 0;
        // On success libre has sent the 200 itself; only a failure is left for us to answer, with
        // 500.
        int err = sipevent_accept(watcher->notifier.slot(), sock.get(), msg, nullptr, &event, 200, "OK", 0,
                                  kWatcherExpiresDefault, kWatcherExpiresMax, target->user.c_str(),
                                  "application/pidf+xml", nullptr, nullptr, false, &Impl::on_watcher_closed,
                                  watcher.get(), nullptr);
        if (err) {
            (void)sip_treply(nullptr, sip, msg, 500, "Server Internal Error");
            return;
        }
        // Such a watcher is never put in the list and goes when this method returns, so
        // set_online_status does not reach it.
        if (fetch_only) {
            // A fetch gets the one document, in the NOTIFY that ends it; libre
            // keeps the notifier until that NOTIFY is answered.
            if (libre::Ref<struct mbuf> mb = document(*watcher))
                (void)sipevent_notify(watcher->notifier.get(), mb.get(), SIPEVENT_TERMINATED, SIPEVENT_TIMEOUT, 0);
            return;
        }
        // Stays valid after the move, as the vector takes over the pointer while the object stays
        // where it is. The first NOTIFY then goes out at once, so the watcher need not wait for a
        // change.
        Watcher& ref = *watcher;
        watchers.push_back(std::move(watcher));
        (void)notify(ref);
    }

    // Gives an empty Ref when no buffer can be had; the callers then send no NOTIFY.
    libre::Ref<struct mbuf> document(const Watcher& watcher) {
        OwnStatus status;
        if (auto it = own.find(watcher.acc_id); it != own.end()) status = it->second;
        const std::string text = pidf_document(watcher.entity, status.online, status.element);
        libre::Ref<struct mbuf> mb{mbuf_alloc(text.size())};
        if (!mb || mbuf_write_mem(mb.get(), reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) return {};
        // Writing leaves the position at the end, and what is sent starts at the position; without
        // the rewind the body would be empty.
        mb->pos = 0;
        return mb;
    }

    Status notify(Watcher& watcher) {
        libre::Ref<struct mbuf> mb = document(watcher);
        if (!mb) return kENoMem;
        return from_errno(sipevent_notify(watcher.notifier.get(), mb.get(), SIPEVENT_ACTIVE, SIPEVENT_DEACTIVATED, 0));
    }

    // Erasing destroys the watcher and its notifier, so nothing may use it afterwards. One that is
    // not in the list is left alone.
    static void on_watcher_closed(int, const struct sip_msg*, void* arg) {
        auto* watcher = static_cast<Watcher*>(arg);
        Impl* self = watcher->owner;
        auto it = std::find_if(self->watchers.begin(), self->watchers.end(),
                               [&](const auto& w) { return w.get() == watcher; });
        if (it != self->watchers.end()) self->watchers.erase(it);
    }
};

LibrePresence::LibrePresence() = default;
LibrePresence::~LibrePresence() = default;

Status LibrePresence::init(struct sip* sip, AccountList accounts, LampStateHandler on_lamp_state,
                           PbxAccountsOf pbx_accounts_of) {
    check_loop_thread();
    if (impl_) return kEInvalidOp;
    // Becomes impl_ only once listening has succeeded, so a failed init() leaves the object as
    // before and can be called again.
    auto impl = std::make_unique<Impl>();
    impl->sip = sip;
    impl->accounts = std::move(accounts);
    impl->on_lamp_state = std::move(on_lamp_state);
    impl->pbx_accounts_of = std::move(pbx_accounts_of);
    if (int err = sipevent_listen(impl->sock.slot(), sip, 32, 32, &Impl::on_subscribe, impl.get())) return from_errno(err);
    impl_ = std::move(impl);
    return kSuccess;
}

// May be called twice or before init(). A later init() starts with no lamps, watchers or stored
// statuses.
void LibrePresence::shutdown() {
    check_loop_thread();
    impl_.reset();
}

// On failure no lamp is kept and *lamp_id is not written. An id may still be used up: if the
// SUBSCRIBE for id 3 cannot be started, the next lamp gets 4.
Status LibrePresence::add_lamp(const LampConfig& config, int* lamp_id) {
    check_loop_thread();
    if (!impl_) return kEInvalidOp;
    {
        struct uri uri;
        struct pl pl;
        pl_set_str(&pl, config.uri.c_str());
        if (config.uri.empty() || uri_decode(&uri, &pl) || !pl_isset(&uri.host)) return kEInvalidUri;
    }
    auto account = impl_->account_for(config);
    // An account whose own address could not be decoded has no aor and cannot be subscribed from.
    if (!account || account->aor.empty()) return kENotFound;

    auto lamp = std::make_unique<Impl::Lamp>();
    lamp->owner = impl_.get();
    lamp->id = impl_->next_lamp_id++;
    lamp->uri = config.uri;
    // The lamp keeps this copy for life and retries with it; the account is not looked up again.
    lamp->account = std::move(*account);
    lamp->subscribe = config.subscribe;
    lamp->dialog_event = config.subscribe_dlg_event;
    lamp->presence_fallback = config.presence_fallback;
    if (lamp->subscribe) {
        if (Status s = impl_->subscribe(*lamp); s != kSuccess) return s;
    }
    *lamp_id = lamp->id;
    // The id is still readable here, because std::move is only a cast and the pointer leaves lamp
    // in the assignment itself.
    impl_->lamps[lamp->id] = std::move(lamp);
    return kSuccess;
}

// Erasing runs ~Lamp, which stops the retry and ends the subscription.
Status LibrePresence::remove_lamp(int lamp_id) {
    check_loop_thread();
    if (!impl_) return kEInvalidOp;
    return impl_->lamps.erase(lamp_id) ? kSuccess : kENotFound;
}

// Copies the state out, so info stays valid after the lamp changes or goes. On an error it is left
// untouched.
Status LibrePresence::lamp_info(int lamp_id, LampInfo* info) {
    check_loop_thread();
    if (!impl_) return kEInvalidOp;
    auto it = impl_->lamps.find(lamp_id);
    if (it == impl_->lamps.end()) return kENotFound;
    const Impl::Lamp& lamp = *it->second;
    info->id = lamp.id;
    info->uri = lamp.uri;
    info->status = lamp.status;
    info->activity = lamp.activity;
    info->note = lamp.note;
    info->dialog = lamp.dialog;
    info->caller = lamp.caller;
    info->acc_id = lamp.account.id;
    info->pickup = lamp.pickup;
    return kSuccess;
}

Status LibrePresence::set_online_status(int acc_id, bool online, const RpidElement& element) {
    check_loop_thread();
    if (!impl_) return kEInvalidOp;
    const auto list = impl_->accounts ? impl_->accounts() : std::vector<PresenceAccount>{};
    if (std::none_of(list.begin(), list.end(), [&](const auto& a) { return a.id == acc_id; })) return kEInvalidArg;
    // Stored before the loop, since notify() builds its document from this entry; watchers that
    // come later get it the same way.
    impl_->own[acc_id] = Impl::OwnStatus{online, element};
    // A watcher that cannot be told now hears the status at its next refresh.
    for (const auto& watcher : impl_->watchers)
        if (watcher->acc_id == acc_id) (void)impl_->notify(*watcher);
    return kSuccess;
}

// False lets the message go on its way, true means it has been answered. A To tag marks a NOTIFY
// as in-dialog; those without one, and those of other events, are left to others.
bool LibrePresence::refuse_foreign_notify(const struct sip_msg* msg) {
    check_loop_thread();
    if (!impl_ || pl_strcmp(&msg->met, "NOTIFY") || !pl_isset(&msg->to.tag)) return false;
    const struct sip_hdr* hdr = sip_msg_hdr(msg, SIP_HDR_EVENT);
    struct sipevent_event event;
    if (!hdr || sipevent_event_decode(&event, &hdr->val)) return false;
    const bool dialog = pl_strcasecmp(&event.event, "dialog") == 0;
    if (!dialog && pl_strcasecmp(&event.event, "presence")) return false;
    const std::vector<int> ids = impl_->pbx_accounts_of ? impl_->pbx_accounts_of(msg) : std::vector<int>{};
    // One lamp with both the same event and a matching account is enough. If the only lamp is a
    // dialog lamp of account 1, a presence NOTIFY from that account's PBX is still refused.
    // Without a callback ids is empty and nothing passes.
    for (const auto& [id, lamp] : impl_->lamps)
        if (lamp->dialog_event == dialog && std::find(ids.begin(), ids.end(), lamp->account.id) != ids.end())
            return false;
    (void)sip_treply(nullptr, impl_->sip, msg, 403, "Forbidden");
    return true;
}

void LibrePresence::account_removed(int acc_id) {
    check_loop_thread();
    if (!impl_) return;
    // Dropped so that an account given the same id later starts from the default status. Lamps of
    // the account are not touched here.
    impl_->own.erase(acc_id);
    auto& watchers = impl_->watchers;
    watchers.erase(std::remove_if(watchers.begin(), watchers.end(), [&](const auto& w) { return w->acc_id == acc_id; }),
                   watchers.end());
}

// Lent, not given: the reference stays with Impl, and a caller that keeps the pointer past
// shutdown() needs its own.
struct sipevent_sock* LibrePresence::event_socket() const { return impl_ ? impl_->sock.get() : nullptr; }

}  // namespace sipstack
