#pragma once
// The registration client of the libre stack: one REGISTER dialog per
// account, its digest answers, refreshes before the granted lifetime runs
// out, NAT keep-alives over UDP, registering again when the registrar's
// connection is lost or its address unreachable, and the un-REGISTER that
// outlives a removed account until its answer arrives. It owns the accounts;
// the stack asks it for what calls and presence need to know of them.
//
// Given libre's SIP instance once it exists and letting go of everything
// before it goes; loop thread only, like every libre object it holds.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sip/media/libre_ref.h"
#include "sip/stack/challenge_gate.h"
#include "sip/stack/libre_calls.h"
#include "sip/stack/libre_presence.h"
#include "sip/stack/stack.h"

struct dnsc;
struct sa;
struct sip;
struct sip_msg;

namespace sipstack {

// What the registration client asks of the stack it belongs to.
struct RegistrationHost {
    std::function<void(int level, const std::string& text)> log;
    // The account's registration state changed.
    std::function<void(int acc_id)> state_changed;
    // The account is no longer ours: right after it leaves the list,
    // before its un-REGISTER goes.
    std::function<void(int acc_id)> account_removed;
    // A REGISTER's answer arrived, before it is looked at.
    std::function<void(const struct sip_msg* msg)> response_arrived;
    // While shutting down: the last un-REGISTER has had its answer.
    std::function<void()> all_unregistered;
};

class RegistrationClient {
public:
    explicit RegistrationClient(RegistrationHost host);
    ~RegistrationClient();
    RegistrationClient(const RegistrationClient&) = delete;
    RegistrationClient& operator=(const RegistrationClient&) = delete;

    // From here on accounts may be added. `sip` and `dns` (null: no name
    // lookups) must stay until release().
    void start(struct sip* sip, struct dnsc* dns, std::shared_ptr<ChallengeGate> gate);
    // Lets go of every account, un-REGISTERs still waiting included, and
    // of the SIP instance. Account ids go on where they left off.
    void release();

    Status add(const AccountConfig& config, int* acc_id);
    Status remove(int acc_id);
    // Registers again (renew) or unregisters, keeping the account.
    Status update(int acc_id, bool renew);
    Status info(int acc_id, AccountInfo* out) const;
    // The account's configuration; null for an id that is not ours.
    const AccountConfig* config(int acc_id) const;

    // What calls and presence need to know of the accounts.
    std::optional<CallAccount> call_account(int acc_id) const;
    std::optional<int> account_for_incoming(const PeerAddress& source, const std::string& user) const;
    bool any_registered() const;
    // The accounts (removed ones whose un-REGISTER is under way too) with a
    // credential that answers as `username` in `realm`: whose digest a
    // request carries.
    std::vector<int> accounts_answering_as(std::string_view username, std::string_view realm) const;
    std::vector<PresenceAccount> presence_accounts() const;

    // An ICMP error for a destination we sent to.
    void unreachable(const struct sa& destination, int err);
    // A TCP or TLS connection we opened to `peer` closed (err 0: the peer ended it).
    void connection_closed(const struct sa& peer, int err);

    // Shutdown: every account unregisters; all_unregistered tells when
    // the last answer is in (at once, when none was needed).
    void remove_all();
    // Whether some un-REGISTER still waits for its answer.
    bool unregistering() const { return !lingering_.empty(); }

private:
    struct Account;

    Status send_register(Account& acc, unsigned expires, bool fresh_cycle);
    void handle_register_response(Account& acc, int err, const struct sip_msg* msg);
    void watch_connection(Account& acc, const struct sip_msg* msg);
    void connection_lost(Account& acc, int err);
    void register_again(Account& acc);
    bool answer_challenge(Account& acc, const struct sip_msg* msg);
    // `answered`: the code is the registrar's own answer, not one standing in
    // for a registrar that did not answer or could not be reached.
    void fail_registration(Account& acc, int code, std::string reason, const std::string& detail = {},
                           bool answered = false);
    void start_keepalive(Account& acc);
    void look_up_pbx_names(Account& acc);
    void keepalive(Account& acc);
    void notify_reg_state(int acc_id);
    void log_line(int level, const std::string& text);
    void bury(Account& acc);
    static void on_reap(void* arg);

    struct sip* sip_ = nullptr;
    struct dnsc* dns_ = nullptr;
    std::shared_ptr<ChallengeGate> gate_;
    RegistrationHost host_;
    std::map<int, std::unique_ptr<Account>> accounts_;
    std::vector<std::unique_ptr<Account>> lingering_;
    std::vector<std::unique_ptr<Account>> graveyard_;
    libre::Timer reap_timer_;
    int next_account_id_ = 0;
    bool shutting_down_ = false;
};

}  // namespace sipstack
