#pragma once
// The engine's side of the webhook: its configuration lives in the engine
// state, and each call event is handed to the poster without waiting.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "sip/engine.h"
#include "sip/webhook.h"

namespace sip {

// Checks the URL (blocking while its host resolves) and every header, then
// replaces the configuration; nothing changes on a failure.
orl::Status set_webhook_config(const std::optional<std::string>& url, const std::optional<HeaderMap>& headers);
orl::Status store_webhook_config(Engine& engine, std::optional<std::string> url, HeaderMap headers);

// Posts {"data","event","timestamp"} when a webhook is configured; never
// blocks on the network.
void fire_webhook(const std::string& event, const nlohmann::json& data);
// The process's poster, which the form above posts through.
WebhookPoster& process_webhook_poster();
void fire_webhook(Engine& engine, WebhookPoster& poster, const std::string& event, const nlohmann::json& data);

}  // namespace sip
