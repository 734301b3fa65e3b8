#include "sip/setting_changes.h"

#include "database/settings_table.h"
#include "sip/audio_devices.h"
#include "sip/engine.h"
#include "sip/rtp_ports.h"

namespace sip {

std::optional<std::string> setting_refusal(std::string_view key, const std::string& value, database::Database& db,
                                           const std::optional<std::string>& other) {
    return rtp_port_refusal(key, value, db, other);
}

std::optional<std::string_view> checked_together(std::string_view key) {
    if (key == database::keys::kNetRtpMin) return database::keys::kNetRtpMax;
    if (key == database::keys::kNetRtpMax) return database::keys::kNetRtpMin;
    return std::nullopt;
}

void setting_written(std::string_view key) {
    Engine* running = engine();
    if (!running || !running->started()) return;
    if (key == database::keys::kAudioInput || key == database::keys::kAudioOutput)
        (void)apply_stored_devices(*running);
    else if (checked_together(key))
        apply_rtp_ports(*running);
    else if (key == database::keys::kNetPbxCallsOnly)
        running->stack().set_pbx_calls_only(read_setting_text(key, running->store()) == "true");
}

}  // namespace sip
