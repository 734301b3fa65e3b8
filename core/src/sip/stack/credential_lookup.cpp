#include "sip/stack/credential_lookup.h"

namespace sipstack {

const Credential* credential_for_realm(const std::vector<Credential>& credentials, std::string_view realm,
                                       std::optional<Credential::DataType> kind) {
    for (const auto& c : credentials) {
        if (kind && c.data_type != *kind) continue;
        if (c.realm == "*" || c.realm == realm) return &c;
    }
    return nullptr;
}

}  // namespace sipstack
