// Which hops a request's challenge may be answered for: the account's
// registrar and outbound proxies, by host and the port a request reaches.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sip/stack/next_hop.h"

namespace {

using sipstack::HopAddress;
using sipstack::hop_of;
using sipstack::TrustedHops;

TEST(NextHop, AUrisHostAndThePortARequestReaches) {
    const std::vector<std::pair<std::string, std::optional<HopAddress>>> cases = {
        {"sip:pbx", HopAddress{"pbx", 5060}},
        {"sip:1000@PBX.Example.com", HopAddress{"pbx.example.com", 5060}},
        {"sip:1000@pbx:5070;transport=udp", HopAddress{"pbx", 5070}},
        {"sips:pbx", HopAddress{"pbx", 5061}},
        {"sip:pbx;transport=TLS", HopAddress{"pbx", 5061}},
        {"sip:pbx;transport=tcp", HopAddress{"pbx", 5060}},
        {"<sip:edge@10.0.0.1:5080;lr>", HopAddress{"10.0.0.1", 5080}},
        {"\"Desk\" <sip:a@[2001:DB8::1]:5062>", HopAddress{"2001:db8::1", 5062}},
        {"sip:[::1]", HopAddress{"::1", 5060}},
        {"sip:1000@pbx?X=a@b", HopAddress{"pbx", 5060}},
        {"tel:1000", std::nullopt},
        {"sip:", std::nullopt},
        {"sip:1000@", std::nullopt},
        {"sip:pbx:abc", std::nullopt},
        {"sip:pbx:0", std::nullopt},
        {"<sip:pbx", std::nullopt},
    };
    for (const auto& [uri, hop] : cases) EXPECT_EQ(hop_of(uri), hop) << uri;
}

TEST(NextHop, OnlyTheRegistrarAndTheProxiesAreTrusted) {
    const TrustedHops plain = TrustedHops::of("sip:127.0.0.1:5080", {});
    EXPECT_TRUE(plain.trusts("sip:bob@127.0.0.1:5080"));
    EXPECT_TRUE(plain.trusts("<sip:127.0.0.1:5080;lr>"));
    EXPECT_FALSE(plain.trusts("sip:bob@127.0.0.1:5090")) << "another port of the same host";
    EXPECT_FALSE(plain.trusts("sip:bob@127.0.0.1")) << "the default port is another";
    EXPECT_FALSE(plain.trusts("sip:bob@evil.example"));
    EXPECT_FALSE(plain.trusts("not a uri"));

    const TrustedHops proxied = TrustedHops::of("sip:pbx.example.com;transport=tcp", {"sip:edge.example.com;lr"});
    EXPECT_TRUE(proxied.trusts("sip:1000@PBX.example.com"));
    EXPECT_TRUE(proxied.trusts("<sip:edge.example.com;lr>"));
    EXPECT_FALSE(proxied.trusts("sip:1000@other.example.com"));

    EXPECT_EQ(sipstack::first_hop("sip:1000@pbx", {}), "sip:1000@pbx");
    EXPECT_EQ(sipstack::first_hop("sip:1000@pbx", {"<sip:edge;lr>", "<sip:b>"}), "<sip:edge;lr>");
}

TEST(NextHop, ADialogsFirstHopIsItsRouteSetsFirstEntryElseTheRemoteTarget) {
    using sipstack::dialog_first_hop;
    EXPECT_EQ(dialog_first_hop({}, "<sip:2001@10.0.0.9:5070>", true), "<sip:2001@10.0.0.9:5070>");
    const std::vector<std::string> routes = {"<sip:near;lr>, <sip:mid;lr>", "<sip:far;lr>"};
    EXPECT_EQ(dialog_first_hop(routes, "<sip:2001@x>", false), "<sip:near;lr>, <sip:mid;lr>");
    EXPECT_EQ(hop_of(dialog_first_hop(routes, "<sip:2001@x>", false))->host, "near");
    EXPECT_EQ(dialog_first_hop(routes, "<sip:2001@x>", true), "<sip:far;lr>");
}

}  // namespace
