#include "sip/utf8.h"

#include <nlohmann/json.hpp>

namespace sip {

std::string utf8_lossy(std::string_view bytes) {
    // The JSON writer already knows how to replace invalid sequences.
    const std::string quoted =
        nlohmann::json(std::string(bytes)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace sip
