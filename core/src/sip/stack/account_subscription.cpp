#include "sip/stack/account_subscription.h"

#include <vector>

#include "sip/media/libre_ref.h"
#include "sip/stack/credential_lookup.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

// What the credential handler reads: a libre object of its own, released
// with the subscriber.
struct SubscriberAuth {
    PresenceAccount* account;
};

void destroy_auth(void* arg) { delete static_cast<SubscriberAuth*>(arg)->account; }

// libre's digest answers from a plain password; a stored HA1 cannot
// answer through it, so such an account subscribes unauthenticated.
int on_auth(char** username, char** password, const char* realm, void* arg) {
    const PresenceAccount& account = *static_cast<SubscriberAuth*>(arg)->account;
    const Credential* c =
        credential_for_realm(account.credentials, realm ? realm : "", Credential::DataType::PlainPassword);
    // Only the account's PBX gets a digest of the password.
    if (!c || !account.may_answer || !account.may_answer(realm)) return EAUTH;
    libre::Ref<char> user;
    libre::Ref<char> pass;
    if (int err = str_dup(user.slot(), c->username.c_str())) return err;
    if (int err = str_dup(pass.slot(), c->data.c_str())) return err;
    *username = user.release();
    *password = pass.release();
    return 0;
}

}  // namespace

int subscribe_from_account(struct sipsub** sub, struct sipevent_sock* sock, const std::string& target,
                           const PresenceAccount& account, const SubscriptionRequest& request) {
    std::vector<const char*> routes;
    for (const auto& r : account.routes) routes.push_back(r.c_str());
    libre::Ref<SubscriberAuth> auth{static_cast<SubscriberAuth*>(mem_zalloc(sizeof(SubscriberAuth), destroy_auth))};
    if (!auth) return ENOMEM;
    auth->account = new PresenceAccount(account);
    return sipevent_subscribe(sub, sock, target.c_str(), account.display_name.empty() ? nullptr : account.display_name.c_str(),
                              account.aor.c_str(), request.event, nullptr, request.expires, account.user.c_str(),
                              routes.empty() ? nullptr : routes.data(), static_cast<std::uint32_t>(routes.size()),
                              &on_auth, auth.get(), true, nullptr, request.on_notify, request.on_closed, request.arg,
                              "%s", request.accept_header);
}

std::uint64_t resubscribe_delay_ms(const struct sipevent_substate* substate, std::uint64_t otherwise) {
    if (substate && pl_isset(&substate->retry_after)) return std::uint64_t{pl_u32(&substate->retry_after)} * 1000;
    return otherwise;
}

}  // namespace sipstack
