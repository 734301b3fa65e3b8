#include "agent/remembered_login.h"

#include <openssl/evp.h>

#include <variant>

#include <nlohmann/json.hpp>

#include "common/strict_json.h"
#include "database/settings.h"
#include "database/white_space.h"

namespace agent {
namespace {

using Json = nlohmann::json;

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

std::optional<std::string> text_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

// Absent: false; anything but a boolean: no record.
std::optional<bool> flag_of(const Json* value) {
    if (!value) return false;
    if (!value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

}  // namespace

std::string agent_credential_user(std::string_view server, std::string_view login) {
    std::string_view trimmed = database::trim_white_space(server);
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    std::string material(trimmed);
    material += '|';
    material += login;
    return "__agent__:" + sha256_hex(material);
}

std::optional<std::string> load_agent_password(std::string_view server, std::string_view login,
                                               database::SecretBackend& secrets) {
    return database::load_secret(agent_credential_user(server, login), secrets);
}

orl::Status store_agent_password(std::string_view server, std::string_view login, std::string_view password,
                                 database::SecretBackend& secrets) {
    return database::store_secret(agent_credential_user(server, login), password, secrets);
}

void forget_agent_password(std::string_view server, std::string_view login, database::SecretBackend& secrets) {
    auto entry = database::CredentialEntry::open(agent_credential_user(server, login), secrets);
    if (entry) (void)entry->delete_credential();
}

std::optional<api::RememberedSession> read_remembered_session(std::string_view text) {
    auto read = orl::read_json_reply(text, orl::RepeatedKeys::Refuse);
    const Json* value = std::get_if<Json>(&read);
    if (!value) return std::nullopt;
    const Json *server = nullptr, *login = nullptr, *ramal = nullptr, *remember = nullptr, *autologin = nullptr;
    if (value->is_object()) {
        auto member = [&](const char* key) -> const Json* {
            auto it = value->find(key);
            return it == value->end() ? nullptr : &*it;
        };
        server = member("server");
        login = member("login");
        ramal = member("ramal");
        remember = member("rememberPassword");
        autologin = member("autoLogin");
    } else if (value->is_array()) {
        if (value->size() < 3 || value->size() > 5) return std::nullopt;
        server = &(*value)[0];
        login = &(*value)[1];
        ramal = &(*value)[2];
        if (value->size() > 3) remember = &(*value)[3];
        if (value->size() > 4) autologin = &(*value)[4];
    } else {
        return std::nullopt;
    }
    if (!server || !login || !ramal) return std::nullopt;
    auto s = text_of(*server), l = text_of(*login), r = text_of(*ramal);
    auto rp = flag_of(remember), al = flag_of(autologin);
    if (!s || !l || !r || !rp || !al) return std::nullopt;
    return api::RememberedSession{*s, *l, *r, *rp, *al};
}

std::string write_remembered_session(const api::RememberedSession& session) {
    return api::Codec<api::RememberedSession>::encode(session).dump(-1, ' ', false,
                                                                    nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<api::RememberedSession> load_remembered_session(database::Database& db) {
    auto stored = database::settings::get_value(kLastSessionKey, db);
    if (!stored || !*stored) return std::nullopt;
    return read_remembered_session(**stored);
}

orl::Status set_remembered(const api::RememberedSession& session, const std::optional<std::string>& password,
                           database::Database& db, database::SecretBackend& secrets) {
    if (auto saved = database::settings::set_value(kLastSessionKey, write_remembered_session(session), db); !saved)
        return saved;
    if (!session.remember_password) {
        forget_agent_password(session.server, session.login, secrets);
        return {};
    }
    if (password && !password->empty()) return store_agent_password(session.server, session.login, *password, secrets);
    return {};
}

orl::Status clear_remembered(database::Database& db, database::SecretBackend& secrets) {
    if (auto remembered = load_remembered_session(db)) forget_agent_password(remembered->server, remembered->login, secrets);
    return database::settings::delete_value(kLastSessionKey, db);
}

}  // namespace agent
