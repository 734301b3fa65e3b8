#pragma once
// Message waiting on libre: while an account is registered, a SUBSCRIBE
// (Event: message-summary) to its voicemail address, kept alive by libre's
// subscriber and made again after it fails or the registration comes back;
// also the NOTIFYs a PBX sends without a subscription. Only the account's
// PBX may change its count. Owned by the LibreStack, loop thread only.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "sip/stack/libre_presence.h"
#include "sip/stack/stack.h"

struct sip;
struct sip_msg;
struct sipevent_sock;

namespace sipstack {

struct MwiHost {
    std::function<std::vector<PresenceAccount>()> accounts;
    // The accounts whose PBX the message came from, as its transport shows.
    std::function<std::vector<int>(const struct sip_msg* msg)> pbx_accounts_of;
    std::function<void(int acc_id, const MessageSummary& summary, bool arrived)> summary_changed;
    std::function<void(int level, const std::string& text)> log;
};

class LibreMwi {
public:
    LibreMwi();
    ~LibreMwi();
    LibreMwi(const LibreMwi&) = delete;
    LibreMwi& operator=(const LibreMwi&) = delete;

    void init(struct sip* sip, struct sipevent_sock* sock, MwiHost host);
    // Ends every subscription (un-SUBSCRIBE).
    void shutdown();

    // A registration came up (subscribes anew) or went down.
    void registration_changed(int acc_id, bool registered);
    void account_removed(int acc_id);
    // An out-of-dialog NOTIFY of message-summary: answered and taken.
    bool take_unsolicited(const struct sip_msg* msg);
    // An in-dialog NOTIFY of message-summary from no subscribed account's
    // PBX: answered 403 before libre's subscriber sees it, since libre takes
    // a NOTIFY's Contact as the subscription's new target before our handler
    // could refuse it.
    bool refuse_foreign_notify(const struct sip_msg* msg);
    // What the account's PBX last reported, if it reported anything.
    std::optional<MessageSummary> summary(int acc_id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace sipstack
