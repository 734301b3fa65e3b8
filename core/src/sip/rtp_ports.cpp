#include "sip/rtp_ports.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "database/settings.h"
#include "database/settings_table.h"

namespace sip {

namespace {

constexpr unsigned kLowestPort = 1024;
constexpr unsigned kHighestPort = 65535;

// The unquoting rule of the core's scalar readers, on a text in hand.
std::string unquoted(const std::string& stored) {
    auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (!parsed.is_discarded() && parsed.is_string()) return parsed.get<std::string>();
    return stored;
}

std::optional<std::uint16_t> port_number(const std::string& text) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long value = std::stoul(text);
    if (value < kLowestPort || value > kHighestPort) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A stored end, or the default when none is stored.
std::string stored_end(std::string_view key, database::Database& db) {
    auto value = database::settings::get_value(key, db);
    if (!value || !*value) return database::setting_default_text(key);
    return unquoted(**value);
}

media::PortRange default_range() {
    const auto lowest = port_number(database::setting_default_text(database::keys::kNetRtpMin));
    const auto highest = port_number(database::setting_default_text(database::keys::kNetRtpMax));
    return lowest && highest ? media::PortRange{*lowest, *highest} : media::PortRange{};
}

}  // namespace

media::PortRange stored_rtp_ports(database::Database& db) {
    const std::string lowest_text = stored_end(database::keys::kNetRtpMin, db);
    const std::string highest_text = stored_end(database::keys::kNetRtpMax, db);
    const auto lowest = port_number(lowest_text);
    const auto highest = port_number(highest_text);
    if (lowest && highest && media::holds_rtp_pair({*lowest, *highest})) return {*lowest, *highest};
    const media::PortRange fallback = default_range();
    LOG_WARN(kEngineTarget, "RTP ports '{}' to '{}' make no range; using {} to {}", lowest_text, highest_text,
             fallback.lowest, fallback.highest);
    return fallback;
}

std::optional<std::string_view> rtp_range_partner(std::string_view key) {
    if (key == database::keys::kNetRtpMin) return database::keys::kNetRtpMax;
    if (key == database::keys::kNetRtpMax) return database::keys::kNetRtpMin;
    return std::nullopt;
}

std::optional<std::string> rtp_port_refusal(std::string_view key, const std::string& value,
                                            const std::optional<std::string>& other) {
    const auto other_key = rtp_range_partner(key);
    if (!other_key) return std::nullopt;
    const bool is_lowest = key == database::keys::kNetRtpMin;
    const std::string text = unquoted(value);
    const auto port = port_number(text);
    if (!port)
        return fmt::format("RTP port '{}' is not valid: it must be a number from {} to {}", text, kLowestPort,
                           kHighestPort);
    const std::string other_text = other ? unquoted(*other) : database::setting_default_text(*other_key);
    const auto other_port = port_number(other_text);
    // An other end that is itself no port is refused when it is written; this one may go.
    if (!other_port) return std::nullopt;
    const media::PortRange range = is_lowest ? media::PortRange{*port, *other_port} : media::PortRange{*other_port, *port};
    if (range.lowest > range.highest)
        return fmt::format("RTP port range {} to {} is inverted: the lowest port must not be above the highest",
                           range.lowest, range.highest);
    if (!media::holds_rtp_pair(range))
        return fmt::format("RTP port range {} to {} is empty: it must hold an even port and the one after it",
                           range.lowest, range.highest);
    return std::nullopt;
}

void apply_rtp_ports(Engine& engine) {
    if (!engine.started()) return;
    const media::PortRange ports = stored_rtp_ports(engine.store());
    engine.stack().set_rtp_ports(ports);
    LOG_INFO(kEngineTarget, "RTP ports for the next calls: {} to {}", ports.lowest, ports.highest);
}

}  // namespace sip
