// The agent's server replies: the login, the extension's record, the
// websocket token, the lists of pauses and queues.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "agent/server_records.h"
#include "common/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)agent::read_login_response(text);
    if (auto ramal = agent::read_ramal_info(text)) (void)ramal->public_view();
    (void)agent::read_resp(text);
    auto read = orl::read_json_reply(text, orl::RepeatedKeys::KeepLast);
    if (const auto* reply = std::get_if<nlohmann::json>(&read)) {
        (void)agent::parse_pausas(*reply, "/pausas");
        (void)agent::parse_filas(*reply, "/filas");
    }
    return 0;
}
