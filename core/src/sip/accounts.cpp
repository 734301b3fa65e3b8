#include "sip/accounts.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "common/log.h"
#include "database/account_operations.h"
#include "database/input_checks.h"
#include "database/settings_table.h"
#include "sip/presence.h"

namespace sip {

namespace {

enum class Transport { Udp, Tcp, Tls };

std::string trim(std::string_view text) {
    auto is_space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && is_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && is_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char* transport_param(Transport t) {
    switch (t) {
        case Transport::Tcp: return ";transport=tcp";
        case Transport::Tls: return ";transport=tls";
        case Transport::Udp: return "";
    }
    return "";
}

// Whether a domain (or proxy host) text names its own port already: "pbx:5070", "[2001:db8::5]:5070".
bool has_own_port(std::string_view hostport) {
    if (hostport.starts_with("[")) return hostport.find("]:") != std::string_view::npos;
    return hostport.find(':') != std::string_view::npos;
}

// Quotation marks and backslashes would end or escape the quoted name; the
// rest is the cleaning every shown name gets.
std::string clean_display_name(const std::string& name) {
    std::string unquoted = name;
    std::erase_if(unquoted, [](char c) { return c == '"' || c == '\\'; });
    return database::sanitize_display_text(unquoted, 128);
}

std::string proxy_uri(const std::string& given, std::uint16_t port, std::uint16_t default_port, Transport transport) {
    std::string text = trim(given);
    if (text.rfind("sip:", 0) != 0 && text.rfind("sips:", 0) != 0) text = "sip:" + text;
    const std::size_t colon = text.find(':');
    const std::string scheme = text.substr(0, colon + 1);
    std::string rest = text.substr(colon + 1);
    // The user part ends at the last "@" (the checks keep it out of parameters
    // and headers), and its own ":" or ";" is no port and no parameter.
    const std::size_t at = rest.rfind('@');
    const std::string user = at == std::string::npos ? std::string() : rest.substr(0, at + 1);
    if (at != std::string::npos) rest.erase(0, at + 1);
    const std::size_t host_end = std::min(rest.find_first_of(";?"), rest.size());
    std::string hostport = rest.substr(0, host_end);
    const std::size_t question = std::min(rest.find('?', host_end), rest.size());
    const std::string params = rest.substr(host_end, question - host_end);
    const std::string headers = rest.substr(question);
    if (!has_own_port(hostport) && port != 0 && port != default_port) hostport += fmt::format(":{}", port);
    std::string transport_suffix;
    if (transport != Transport::Udp && lower(params).find(";transport=") == std::string::npos)
        transport_suffix = transport_param(transport);
    return scheme + user + hostport + params + transport_suffix + headers;
}

int srtp_policy(Engine& engine, const database::AccountConfig& config) {
    std::string policy = trim(config.srtp_mode);
    if (policy.empty()) policy = trim(read_setting_text(database::keys::kNetSrtp, engine.store()));
    const int use_srtp = policy == "optional" ? 1 : policy == "mandatory" ? 2 : 0;
    LOG_INFO(kEngineTarget, "acc '{}': SRTP policy '{}' → use_srtp={}", config.id, policy, use_srtp);
    return use_srtp;
}

unsigned keepalive_interval(Engine& engine) {
    const std::string text = read_setting_text(database::keys::kNetKeepalive, engine.store());
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 15;
    const unsigned long long value = std::stoull(std::string(digits));
    return value > 4294967295ULL ? 15 : static_cast<unsigned>(value);
}

// A TLS account without a TLS transport is refused rather than sent in
// clear. It is reported failed and leaves no entry, so that calls and
// registration commands on it find no account.
void refuse_tls_account(Engine& engine, const std::string& id) {
    LOG_WARN(kEngineTarget, "TLS requested but not available; account '{}' not registered (no fallback to UDP)", id);
    engine.emit(RegistrationState{id, "failed", "TLS not available", std::nullopt, std::nullopt});
}

}  // namespace

const char* registration_state_for(int status) {
    if (status == 200) return "registered";
    if (status >= 100 && status <= 199) return "registering";
    return "failed";
}

const char* registration_failure_cause(int status, bool answered, bool credentials_sent) {
    if (!answered) return "unreachable";
    if (status == 401 || status == 407 || (status == 403 && credentials_sent)) return "credentials";
    return "refused";
}

orl::Status add_account(Engine& engine, database::AccountConfig config) {
    // Nothing of a refused account reaches the stack, or ends the account it would replace.
    if (auto checked = database::check_account_config(config); !checked) return checked;
    if (auto started = start_stack(engine); !started) return started;

    const std::optional<AccountEntry> old = engine.accounts().take(config.id);
    if (old && old->acc_id >= 0) (void)engine.stack().remove_account(old->acc_id);

    Transport transport = Transport::Udp;
    const StackTransports transports = engine.transports().get().value_or(StackTransports{});
    int transport_id = transports.udp;
    const std::string kind = upper(config.transport);
    if (kind == "TCP") {
        transport = Transport::Tcp;
        transport_id = transports.tcp;
    } else if (kind == "TLS") {
        transport = Transport::Tls;
        transport_id = transports.tls;
    }
    if (transport == Transport::Tls && transport_id < 0) {
        refuse_tls_account(engine, config.id);
        return {};
    }

    const std::uint16_t default_port = transport == Transport::Tls ? 5061 : 5060;
    std::string host = config.sip_domain;
    // A domain that names its own port keeps it: a second one makes a URI no registrar takes.
    if (!has_own_port(host) && config.port != 0 && config.port != default_port) host += fmt::format(":{}", config.port);
    host += transport_param(transport);

    const std::string user_uri = fmt::format("sip:{}@{}", config.sip_user, host);
    const std::string display = trim(config.display_name);
    const std::string account_uri =
        display.empty() ? user_uri : fmt::format("\"{}\" <{}>", clean_display_name(display), user_uri);

    std::string password;
    if (config.sip_password && !config.sip_password->empty()) {
        password = *config.sip_password;
    } else if (engine.options().load_account_password) {
        password = engine.options().load_account_password(config.id).value_or("");
    }

    // A plain password answers whatever realm the PBX names; the stack
    // answers challenges only to requests bound for the registrar or proxy.
    sipstack::Credential cred;
    cred.realm = config.password_is_ha1 ? config.sip_domain : "*";
    cred.scheme = "digest";
    cred.username = config.auth_user ? *config.auth_user : config.sip_user;
    cred.data_type = config.password_is_ha1 ? sipstack::Credential::DataType::Digest
                                          : sipstack::Credential::DataType::PlainPassword;
    cred.data = password;

    sipstack::AccountConfig acc;
    acc.id = to_c_string(account_uri);
    acc.registrar = to_c_string("sip:" + host);
    if (config.outbound_proxy && !trim(*config.outbound_proxy).empty())
        acc.proxy.push_back(to_c_string(proxy_uri(*config.outbound_proxy, config.port, default_port, transport)));
    // Reached as the PBX is: over the account's transport, at its port unless the address names one.
    if (config.voicemail_uri && !trim(*config.voicemail_uri).empty())
        acc.voicemail_uri = to_c_string(proxy_uri(*config.voicemail_uri, config.port, default_port, transport));
    acc.lock_codec = false;
    cred.realm = to_c_string(cred.realm);
    cred.username = to_c_string(cred.username);
    cred.data = to_c_string(cred.data);
    acc.credentials.push_back(std::move(cred));
    acc.transport_id = transport_id;
    acc.keepalive_interval = keepalive_interval(engine);
    acc.use_srtp = srtp_policy(engine, config);
    acc.srtp_secure_signaling = 0;
    acc.reg_retry_interval = 30;
    acc.reg_first_retry_interval = 5;

    const auto added = engine.stack().add_account(acc, true);
    if (!added) return orl::Error(SipError::native(added.error().status));
    const int acc_id = *added;

    engine.accounts().put(config.id, AccountEntry{.host = host,
                                                          .reg_state = "",
                                                          .acc_id = acc_id,
                                                          .reg_cause = "",
                                                          .pickup_prefix = trim(config.pickup_prefix.value_or(""))});
    // A registrar quick enough to answer before the entry existed had its
    // report dropped for want of an entry: give it again now.
    if (const auto info = engine.stack().account_info(acc_id); info && info->status != 0)
        on_registration_state(engine, acc_id);
    // The same for a mailbox counted in that window: the page would not hear of it until the count changed.
    if (const auto summary = engine.stack().message_summary(acc_id)) on_message_summary(engine, acc_id, *summary, false);
    return {};
}

orl::Status remove_account(Engine& engine, const std::string& account_id) {
    const std::optional<AccountEntry> entry = engine.accounts().take(account_id);
    if (!entry) return orl::Error(SipError::account_not_found(account_id));
    if (entry->acc_id < 0) return {};
    if (auto s = engine.stack().remove_account(entry->acc_id); s != sipstack::kSuccess) return orl::Error(SipError::native(s));
    return {};
}

orl::Status force_reregister(Engine& engine, const std::string& account_id) {
    if (auto started = start_stack(engine); !started) return started;
    const std::optional<AccountEntry> entry = engine.accounts().find(account_id);
    if (!entry) return orl::Error(SipError::account_not_found(account_id));
    if (entry->acc_id < 0) return {};
    if (auto s = engine.stack().update_registration(entry->acc_id, true); s != sipstack::kSuccess)
        return orl::Error(SipError::native(s));
    return {};
}

void on_registration_state(Engine& engine, int acc_id) {
    const auto read = engine.stack().account_info(acc_id);
    if (!read) return;
    const sipstack::AccountInfo& info = *read;
    const std::string state = registration_state_for(info.status);
    const bool failed = state == "failed";
    const std::string cause =
        failed ? registration_failure_cause(info.status, info.status_answered, info.credentials_sent) : "";
    const std::optional<std::string> account_id = engine.accounts().change_reg_state(acc_id, state, cause);
    if (!account_id) return;
    RegistrationState event{*account_id, state, std::nullopt, std::nullopt, std::nullopt};
    if (failed) {
        event.cause = cause;
        if (info.status_answered) event.status_code = info.status;
    }
    engine.emit(event);
}

}  // namespace sip
