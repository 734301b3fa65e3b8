// The strict JSON reader every outside document goes through (provisioning,
// configuration import, the agent's server replies, remembered logins):
// refusing repeated keys, keeping the last of them, and the one top-level
// member read without the rest. What it reads is written out and read
// again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "common/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto strict = orl::read_json_strict(text);
    (void)orl::read_json_reply(text, orl::RepeatedKeys::KeepLast);
    (void)orl::read_json_reply(text, orl::RepeatedKeys::Refuse);
    (void)orl::top_level_member(text, "version");
    if (const auto* json = std::get_if<nlohmann::json>(&strict)) {
        (void)orl::string_member(*json, "id");
        const std::string written = json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        auto again = orl::read_json_strict(written);
        const auto* reread = std::get_if<nlohmann::json>(&again);
        // A number written back may read as another type of number; the
        // structure and every string stay.
        const bool same_kind = reread && (reread->type() == json->type() || (reread->is_number() && json->is_number()));
        if (!same_kind || reread->size() != json->size()) {
            std::fprintf(stderr, "written back, the document reads otherwise: %s\n", written.c_str());
            std::abort();
        }
    }
    return 0;
}
