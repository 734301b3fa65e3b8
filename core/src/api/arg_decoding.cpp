#include "api/arg_decoding.h"

namespace api {

orl::Result<const Json*> ArgReader::member(const char* key) const {
    if (body_.is_bytes)
        return with_detail(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                            command_, key));
    if (!body_.value.is_object()) return static_cast<const Json*>(nullptr);
    auto it = body_.value.find(key);
    if (it == body_.value.end()) return static_cast<const Json*>(nullptr);
    return &*it;
}

orl::Error ArgReader::with_detail(const char* key, std::string_view detail) const {
    return orl::make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

orl::Error ArgReader::missing(const char* key) const {
    return with_detail(key, fmt::format("command {} missing required key {}", command_, key));
}

}  // namespace api
