#include "sip/webhook_events.h"

#include <utility>

#include "net/outbound_url_guard.h"

namespace sip {

orl::Status store_webhook_config(Engine& engine, std::optional<std::string> url, HeaderMap headers) {
    engine.webhook().set(WebhookTarget{std::move(url), std::move(headers)});
    return {};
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

}  // namespace sip
