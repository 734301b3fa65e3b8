#include "sip/stack/register_lifetime.h"

#include <optional>
#include <string_view>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack {
namespace {

std::string_view view(const struct pl& pl) { return pl.p ? std::string_view(pl.p, pl.l) : std::string_view(); }

// Delta-seconds: digits only; a value past 2^32-1 is taken as the largest.
std::optional<unsigned> delta_seconds(std::string_view text) {
    if (text.empty()) return std::nullopt;
    unsigned long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > 0xFFFFFFFFull) value = 0xFFFFFFFFull;
    }
    return static_cast<unsigned>(value);
}

bool same_host(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

struct ContactScan {
    const ContactBinding* ours = nullptr;
    std::optional<unsigned> own;    // our Contact's expires
    std::optional<unsigned> only;   // the expires of the first Contact listed
    unsigned count = 0;
};

bool scan_contact(const struct sip_hdr* hdr, const struct sip_msg*, void* arg) {
    auto* scan = static_cast<ContactScan*>(arg);
    struct sip_addr addr;
    if (sip_addr_decode(&addr, &hdr->val)) return false;
    ++scan->count;
    struct pl value;
    std::optional<unsigned> expires;
    if (msg_param_decode(&addr.params, "expires", &value) == 0) expires = delta_seconds(view(value));
    if (scan->count == 1) scan->only = expires;
    const ContactBinding& ours = *scan->ours;
    if (view(addr.uri.user) == ours.user && same_host(view(addr.uri.host), ours.host) && addr.uri.port == ours.port &&
        expires) {
        scan->own = expires;
        return true;
    }
    return false;
}

}  // namespace

unsigned granted_lifetime(const struct sip_msg* msg, const ContactBinding& ours, unsigned requested) {
    if (!msg) return requested;
    ContactScan scan;
    scan.ours = &ours;
    (void)sip_msg_hdr_apply(msg, true, SIP_HDR_CONTACT, &scan_contact, &scan);
    if (scan.own) return *scan.own;
    if (scan.count == 1 && scan.only) return *scan.only;
    if (pl_isset(&msg->expires)) {
        if (auto header = delta_seconds(view(msg->expires))) return *header;
    }
    return requested;
}

}  // namespace sipstack
