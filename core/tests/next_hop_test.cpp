// The one reading of a SIP URI the engine makes: the host libre's parser
// routes to, or nothing when readers could disagree. Every hostile form a
// peer may write, in each of its transport, IPv6 and letter-case variants.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sip/stack/next_hop.h"

namespace {

using sipstack::read_sip_uri;
using sipstack::SipUriReading;

// The forms that once counted as the registrar and went to the attacker.
std::vector<std::string> hostile_forms(const std::string& attacker, const std::string& registrar) {
    return {
        fmt::format("sip:x@{}@{}", attacker, registrar),
        fmt::format("sip:x@{}/@{}", attacker, registrar),
        fmt::format("sip:x@{} @{}", attacker, registrar),
        fmt::format("sip:x@{}/path", attacker),
        fmt::format("sip:x@{};lr@{}", attacker, registrar),
        fmt::format("<sip:{};lr><sip:{};lr>", attacker, registrar),
        fmt::format("<sip:{};lr>, <sip:{};lr>", attacker, registrar),
        fmt::format("sip:x:secret@{}", attacker),
        fmt::format("sip:x@{}\t", attacker) + "@" + registrar,
        fmt::format("sip:x@{}\r\nVia: x", attacker),
    };
}

TEST(UriReading, HostileFormsHaveNoReadingInAnyVariant) {
    struct Hosts {
        const char* name;
        std::string attacker;
        std::string registrar;
    };
    const std::vector<Hosts> hosts = {
        {"IPv4", "192.0.2.66:5099", "10.0.0.1:5060"},
        {"IPv6 references", "[2001:db8::66]:5099", "[2001:db8::1]:5060"},
        {"names", "evil.example:5099", "pbx.example.com:5060"},
        {"upper case", "EVIL.EXAMPLE:5099", "PBX.EXAMPLE.COM:5060"},
    };
    for (const auto& h : hosts) {
        for (const std::string& form : hostile_forms(h.attacker, h.registrar)) {
            std::string upper = form;
            for (auto at = upper.find("sip:"); at != std::string::npos; at = upper.find("sip:", at)) upper.replace(at, 4, "SIP:");
            for (const std::string& variant : {form, form + ";transport=tcp", upper})
                EXPECT_EQ(read_sip_uri(variant), std::nullopt) << h.name << ": " << variant;
        }
    }
}

TEST(UriReading, PlainUrisReadAsLibreRoutesThem) {
    const std::vector<std::pair<std::string, SipUriReading>> cases = {
        {"sip:pbx", {false, "", "pbx", 0, ""}},
        {"SIP:1000@PBX.Example.com", {false, "1000", "pbx.example.com", 0, ""}},
        {"sip:1000@pbx:5070;transport=TCP", {false, "1000", "pbx", 5070, "tcp"}},
        {"sips:pbx", {true, "", "pbx", 0, ""}},
        {"<sip:edge@10.0.0.1:5080;lr>", {false, "edge", "10.0.0.1", 5080, ""}},
        {"\"Desk\" <sip:a@[2001:DB8::1]:5062>;tag=x", {false, "a", "2001:db8::1", 5062, ""}},
        {"sip:[::1]", {false, "", "::1", 0, ""}},
        {"sip:carol@pbx?Replaces=abc%40host", {false, "carol", "pbx", 0, ""}},
        {"sip:carol@pbx?Replaces=abc@host", {false, "carol", "pbx", 0, ""}},
    };
    for (const auto& [uri, reading] : cases) EXPECT_EQ(read_sip_uri(uri), reading) << uri;
    EXPECT_EQ(sipstack::default_port(*read_sip_uri("sip:pbx;transport=tls")), 5061);
    EXPECT_EQ(sipstack::default_port(*read_sip_uri("sip:pbx;transport=tcp")), 5060);
}

TEST(UriReading, WhatIsNoSipUriWithAPlainHostHasNoReading) {
    for (const char* uri : {"tel:1000", "sip:", "sip:1000@", "sip:pbx:abc", "sip:pbx:0", "sip:pbx:70000", "<sip:pbx",
                            "sip:pb_x", "sip:[::1", "", "not a uri", "http://pbx/"})
        EXPECT_EQ(read_sip_uri(uri), std::nullopt) << uri;
}

}  // namespace
