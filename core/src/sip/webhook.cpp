#include "sip/webhook.h"

#include <ctime>

#include <fmt/format.h>

#include "net/outbound_url_guard.h"

namespace sip {
namespace {

std::string epoch_seconds_now() {
    const std::time_t now = std::time(nullptr);
    return now < 0 ? "0" : std::to_string(static_cast<long long>(now));
}

}  // namespace

orl::Status validate_webhook_headers(const HeaderMap& headers) {
    for (const auto& [name, value] : headers) {
        if (!net::is_header_name(name)) return orl::make_error(fmt::format("invalid webhook header name: {}", name));
        if (!net::is_header_value(value))
            return orl::make_error(fmt::format("invalid webhook header value for '{}'", name));
    }
    return {};
}

std::string build_webhook_document(const std::string& event, const nlohmann::json& data) {
    nlohmann::json document = nlohmann::json::object();
    document["data"] = data;
    document["event"] = event;
    document["timestamp"] = epoch_seconds_now();
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

orl::Result<WebhookConfig> check_webhook_config(const std::optional<std::string>& url,
                                                const std::optional<HeaderMap>& headers, const net::Resolver& resolve) {
    WebhookConfig config;
    if (url && !url->empty()) {
        auto checked = net::validate_outbound_url(*url, resolve);
        if (!checked) return checked.error();
        config.url = checked->href();
    }
    if (headers) config.headers = *headers;
    if (auto valid = validate_webhook_headers(config.headers); !valid) return valid.error();
    return config;
}

}  // namespace sip
