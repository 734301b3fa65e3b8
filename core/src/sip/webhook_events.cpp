#include "sip/webhook_events.h"

#include <utility>

#include "net/outbound_url_guard.h"

namespace sip {

// Started on the first event that has somewhere to go.
WebhookPoster& process_webhook_poster() {
    static WebhookPoster poster;
    return poster;
}

orl::Status store_webhook_config(Engine& engine, std::optional<std::string> url, HeaderMap headers) {
    engine.webhook().set(WebhookTarget{std::move(url), std::move(headers)});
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
    WebhookTarget target = engine.webhook().get();
    if (!target.url) return;
    net::HttpPost post;
    post.url = std::move(*target.url);
    post.headers = std::move(target.headers);
    post.document = build_webhook_document(event, data);
    poster.post(std::move(post));
}

void fire_webhook(const std::string& event, const nlohmann::json& data) {
    if (Engine* e = engine()) fire_webhook(*e, process_webhook_poster(), event, data);
}

}  // namespace sip
