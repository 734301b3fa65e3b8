#include "sip/webhook_events.h"

#include <mutex>

#include "net/outbound_url_guard.h"

namespace sip {

// Started on the first event that has somewhere to go.
WebhookPoster& process_webhook_poster() {
    static WebhookPoster poster;
    return poster;
}

orl::Status store_webhook_config(Engine& engine, std::optional<std::string> url, HeaderMap headers) {
    std::lock_guard lock(engine.mutex);
    engine.state.webhook_url = std::move(url);
    engine.state.webhook_headers = std::move(headers);
    return {};
}

orl::Status set_webhook_config(const std::optional<std::string>& url, const std::optional<HeaderMap>& headers) {
    auto config = check_webhook_config(url, headers);
    if (!config) return config.error();
    Engine* e = engine();
    if (!e) return orl::make_error(SipError::not_initialized().display());
    return store_webhook_config(*e, std::move(config->url), std::move(config->headers));
}

void fire_webhook(Engine& engine, WebhookPoster& poster, const std::string& event, const nlohmann::json& data) {
    net::HttpPost post;
    {
        std::lock_guard lock(engine.mutex);
        if (!engine.state.webhook_url) return;
        post.url = *engine.state.webhook_url;
        post.headers = engine.state.webhook_headers;
    }
    post.document = build_webhook_document(event, data);
    poster.post(std::move(post));
}

void fire_webhook(const std::string& event, const nlohmann::json& data) {
    if (Engine* e = engine()) fire_webhook(*e, process_webhook_poster(), event, data);
}

}  // namespace sip
