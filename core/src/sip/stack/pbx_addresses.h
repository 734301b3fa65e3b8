#pragma once
// The account's PBX by address: for each account, the transport addresses
// of its registrar and outbound proxies as they were resolved for its
// registration (where the REGISTERs actually went, and every address the
// names had), and the realms it challenged the REGISTER with. Every decision
// that depends on "is this the PBX?" asks here: whether a challenge may be
// answered, which account an incoming call belongs to, which callers may
// take a ringing slot.
//
// Addresses are compared as the wire has them (transport, numeric host and
// port), never as a URI names them. What each transport proves differs: a
// TCP or TLS peer's address is proven by its handshake, so a connection the
// PBX opens from its own IP is the PBX whatever its source port; a UDP
// source is whatever the sender wrote, a hint that only the exact address
// matches. Nothing on one transport is the PBX of another: whoever owns TCP
// on the PBX's UDP address is not the PBX. Loop thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sip/stack/stack.h"

namespace sipstack {

struct PeerAddress {
    std::string ip;  // numeric, as inet_ntop writes it
    std::uint16_t port = 0;
    TransportType transport = TransportType::Udp;
    auto operator<=>(const PeerAddress&) const = default;
};

bool connection_oriented(TransportType transport);

// The address a host names when it is an IP literal (brackets allowed); none for a name.
std::optional<PeerAddress> literal_address(std::string_view host, std::uint16_t port, TransportType transport);
// "192.0.2.1:5060", "[2001:db8::1]:5060" (UDP); "tcp:192.0.2.1:5060" otherwise.
std::string address_text(const PeerAddress& address);

class PbxAddresses {
public:
    // The addresses known without resolving anything: the registrar's and
    // proxies' hosts that are IP literals. They stay while the account does.
    void set_literal(int acc_id, std::vector<PeerAddress> addresses);
    // A new registration cycle begins: what it finds replaces what the last
    // one found once it succeeds.
    void begin_cycle(int acc_id);
    // A REGISTER of the cycle went to `address`, or a name of the account's
    // PBX resolved to it.
    void add(int acc_id, const PeerAddress& address);
    // The registrar challenged a REGISTER of the cycle with `realm`.
    void add_realm(int acc_id, const std::string& realm);
    // The cycle ended with a binding: its addresses (and realms, when it
    // was challenged) are now the account's.
    void registered(int acc_id);
    // The account is removed, but its un-REGISTER is still on its way: the
    // registrar stays its PBX for that (its credentials may go there) and
    // for nothing else (no incoming call is the account's any longer).
    void leaving(int acc_id);
    void forget(int acc_id);

    // Where a request goes: the PBX only at one of its very addresses. A
    // message sent over a connection is checked without knowing whether
    // TLS runs on it: TCP and TLS addresses stand for each other there.
    bool is_pbx(int acc_id, const PeerAddress& address) const;
    // Whether some account's PBX has this IP on TCP or TLS, on any port:
    // what a connection the PBX opened to us proves (it comes from any port).
    bool is_any_pbx_host(const std::string& ip) const;
    // Where a request comes from: the accounts whose PBX sent it, in
    // account order, none that is leaving. Over TCP and TLS, a connection
    // from one of the PBX's IPs on that transport, whatever its port; over
    // UDP, the exact address.
    std::vector<int> accounts_calling_from(const PeerAddress& source) const;
    // A realm the account's credentials may answer: any, until the
    // registrar has challenged a REGISTER; then only one it used there.
    bool realm_allowed(int acc_id, std::string_view realm) const;

private:
    struct Entry {
        std::set<PeerAddress> literal;
        std::set<PeerAddress> current;  // the last successful cycle's
        std::set<PeerAddress> cycle;    // the running cycle's so far
        std::set<std::string> realms;
        std::set<std::string> cycle_realms;
        bool cycle_registered = false;  // what the cycle still finds (late DNS answers) is current at once
        bool leaving = false;
    };
    const Entry* find(int acc_id) const;
    static bool holds(const Entry& e, const PeerAddress& address);
    static bool sends_from(const Entry& e, const PeerAddress& source);

    std::map<int, Entry> accounts_;
};

}  // namespace sipstack
