#pragma once
// Presence on libre: each lamp is a SUBSCRIBE (Event: dialog, or presence
// when the lamp asks for it or the PBX has no dialog events) kept alive by
// libre's subscriber and read from its NOTIFY bodies; our own status goes
// as PIDF to the watchers that subscribe to one of our accounts. Owned by the
// LibreStack and used on its loop thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sip/stack/stack.h"

struct sip;
struct sip_msg;
struct sipevent_sock;

namespace sipstack {

// What presence needs to know of one account of the stack.
struct PresenceAccount {
    int id = -1;
    std::string aor;           // the account's address, without display name
    std::string display_name;
    std::string user;          // the user part, also our Contact's
    std::string host;          // lower case
    std::uint16_t port = 0;    // 0 when the address names none
    std::vector<std::string> routes;
    std::string registrar;     // the REGISTER's Request-URI
    std::string voicemail_uri; // where message-summary is subscribed; empty: the address
    std::vector<Credential> credentials;
    // Whether the challenge in hand may be answered for the realm: only one
    // to a request that went to the account's PBX.
    std::function<bool(const char* realm)> may_answer;
};

// The account as presence sees it; the id is the stack's account id.
PresenceAccount presence_account_of(int id, const AccountConfig& config);

class LibrePresence {
public:
    using AccountList = std::function<std::vector<PresenceAccount>()>;
    using LampStateHandler = std::function<void(int lamp_id)>;
    // The accounts whose PBX the message came from, as its transport shows.
    using PbxAccountsOf = std::function<std::vector<int>(const struct sip_msg* msg)>;

    LibrePresence();
    ~LibrePresence();
    LibrePresence(const LibrePresence&) = delete;
    LibrePresence& operator=(const LibrePresence&) = delete;

    // Starts listening for SUBSCRIBE and NOTIFY. Must come before the session
    // layer's listener, which would otherwise answer in-dialog NOTIFYs itself.
    // A lamp's dialog states are taken only from its account's PBX.
    Status init(struct sip* sip, AccountList accounts, LampStateHandler on_lamp_state, PbxAccountsOf pbx_accounts_of);
    // Ends every subscription (un-SUBSCRIBE) and every watcher (a final
    // NOTIFY); libre lets those transactions finish on its own.
    void shutdown();

    Status add_lamp(const LampConfig& config, int* lamp_id);
    Status remove_lamp(int lamp_id);
    Status lamp_info(int lamp_id, LampInfo* info);
    Status set_online_status(int acc_id, bool online, const RpidElement& element);
    // An in-dialog NOTIFY of dialog states or presence from the PBX of no
    // lamp subscribed to that event: answered 403 before libre's subscriber
    // sees it, since libre takes a NOTIFY's Contact as the subscription's
    // new target before any handler of ours could refuse it.
    bool refuse_foreign_notify(const struct sip_msg* msg);
    // The account is no longer ours: its watchers get their final NOTIFY.
    void account_removed(int acc_id);

    // The one SUBSCRIBE/NOTIFY socket of the stack, for other event users
    // (transfers); null before init and after shutdown.
    struct sipevent_sock* event_socket() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sipstack
