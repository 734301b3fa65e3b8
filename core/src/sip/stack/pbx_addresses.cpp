#include "sip/stack/pbx_addresses.h"

#include <arpa/inet.h>

#include <algorithm>

#include <fmt/format.h>

namespace sipstack {

bool connection_oriented(TransportType transport) { return transport != TransportType::Udp; }

std::optional<PeerAddress> literal_address(std::string_view host, std::uint16_t port, TransportType transport) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    const std::string text(host);
    char out[INET6_ADDRSTRLEN] = {0};
    in6_addr v6;
    in_addr v4;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        if (!inet_ntop(AF_INET, &v4, out, sizeof out)) return std::nullopt;
    } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        if (!inet_ntop(AF_INET6, &v6, out, sizeof out)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return PeerAddress{out, port, transport};
}

std::string address_text(const PeerAddress& address) {
    const std::string host_port = address.ip.find(':') != std::string::npos
                                      ? fmt::format("[{}]:{}", address.ip, address.port)
                                      : fmt::format("{}:{}", address.ip, address.port);
    if (address.transport == TransportType::Udp) return host_port;
    return fmt::format("{}:{}", address.transport == TransportType::Tls ? "tls" : "tcp", host_port);
}

void PbxAddresses::set_literal(int acc_id, std::vector<PeerAddress> addresses) {
    Entry& e = accounts_[acc_id];
    e.literal = std::set<PeerAddress>(addresses.begin(), addresses.end());
}

void PbxAddresses::begin_cycle(int acc_id) {
    Entry& e = accounts_[acc_id];
    e.cycle.clear();
    e.cycle_realms.clear();
    e.cycle_registered = false;
}

void PbxAddresses::add(int acc_id, const PeerAddress& address) {
    Entry& e = accounts_[acc_id];
    e.cycle.insert(address);
    if (e.cycle_registered) e.current.insert(address);
}

void PbxAddresses::add_realm(int acc_id, const std::string& realm) { accounts_[acc_id].cycle_realms.insert(realm); }

void PbxAddresses::registered(int acc_id) {
    Entry& e = accounts_[acc_id];
    e.current = e.cycle;
    e.cycle_registered = true;
    // A refresh the registrar let through on the last answer says nothing new of its realms.
    if (!e.cycle_realms.empty()) e.realms = e.cycle_realms;
}

void PbxAddresses::leaving(int acc_id) {
    auto it = accounts_.find(acc_id);
    if (it != accounts_.end()) it->second.leaving = true;
}

void PbxAddresses::forget(int acc_id) { accounts_.erase(acc_id); }

const PbxAddresses::Entry* PbxAddresses::find(int acc_id) const {
    auto it = accounts_.find(acc_id);
    return it == accounts_.end() ? nullptr : &it->second;
}

// The running cycle counts too: the registrar's challenge to our first
// REGISTER, and the calls made while it is answered, come before its 200.
bool PbxAddresses::holds(const Entry& e, const PeerAddress& address) {
    const auto in = [&](const std::set<PeerAddress>& set) {
        if (set.count(address)) return true;
        if (!connection_oriented(address.transport)) return false;
        for (const auto& a : set)
            if (connection_oriented(a.transport) && a.ip == address.ip && a.port == address.port) return true;
        return false;
    };
    return in(e.literal) || in(e.current) || in(e.cycle);
}

// The port a PBX calls from over a connection is one its system picked;
// only the IP and the transport say who opened it.
bool PbxAddresses::sends_from(const Entry& e, const PeerAddress& source) {
    if (!connection_oriented(source.transport)) return holds(e, source);
    const auto in = [&](const std::set<PeerAddress>& set) {
        for (const auto& a : set)
            if (a.transport == source.transport && a.ip == source.ip) return true;
        return false;
    };
    return in(e.literal) || in(e.current) || in(e.cycle);
}

bool PbxAddresses::is_pbx(int acc_id, const PeerAddress& address) const {
    const Entry* e = find(acc_id);
    return e && holds(*e, address);
}

// A connection's transport is not known when it is accepted (TLS starts
// on it after), so any connection-oriented address of the PBX's stands.
bool PbxAddresses::is_any_pbx_host(const std::string& ip) const {
    const auto at = [&](const std::set<PeerAddress>& set) {
        return std::any_of(set.begin(), set.end(),
                           [&](const PeerAddress& a) { return connection_oriented(a.transport) && a.ip == ip; });
    };
    for (const auto& [id, e] : accounts_)
        if (at(e.literal) || at(e.current) || at(e.cycle)) return true;
    return false;
}

std::vector<int> PbxAddresses::accounts_calling_from(const PeerAddress& source) const {
    std::vector<int> out;
    for (const auto& [id, e] : accounts_)
        if (!e.leaving && sends_from(e, source)) out.push_back(id);
    return out;
}

bool PbxAddresses::realm_allowed(int acc_id, std::string_view realm) const {
    const Entry* e = find(acc_id);
    if (!e) return false;
    const auto& realms = e->realms.empty() ? e->cycle_realms : e->realms;
    return realms.empty() || realms.count(std::string(realm)) > 0;
}

}  // namespace sipstack
