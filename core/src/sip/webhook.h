#pragma once
// Webhook posts of call events: one compact JSON document per event,
// {"data":...,"event":...,"timestamp":...}, posted to the configured URL
// with the configured extra headers through the program's HTTP poster.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/contract_texts.h"
#include "common/result.h"
#include "net/address_guard.h"
#include "net/http_post.h"

namespace sip {

using HeaderMap = net::HeaderMap;

// Checks every header in the map's order; the first failure is the text.
orl::Status validate_webhook_headers(const HeaderMap& headers);

// The document with its keys in ascending byte order, written compactly.
std::string build_webhook_document(const std::string& event, const nlohmann::json& data);

struct WebhookConfig {
    std::optional<std::string> url;  // normalised; none switches the webhook off
    HeaderMap headers;
};

// The checks of set_webhook_config, in their order: the URL (when present
// and not empty), then every header. Nothing is stored here.
orl::Result<WebhookConfig> check_webhook_config(const std::optional<std::string>& url,
                                                const std::optional<HeaderMap>& headers,
                                                const net::Resolver& resolve = net::resolve_with_system);

// The poster of webhook posts: its log lines read "Webhook POST to ...".
class WebhookPoster : public net::HttpPoster {
public:
    WebhookPoster() : WebhookPoster(Options{}) {}
    explicit WebhookPoster(Options options) : net::HttpPoster(labelled(std::move(options))) {}

private:
    static Options labelled(Options options) {
        options.label = "Webhook";
        options.log_target = orl::contract::kEngineLogTarget;
        return options;
    }
};

}  // namespace sip
