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

// Replaces the configuration, already checked (check_webhook_config).
orl::Status store_webhook_config(Engine& engine, std::optional<std::string> url, HeaderMap headers);

// Posts {"data","event","timestamp"} when a webhook is configured; never
// blocks on the network.
void fire_webhook(Engine& engine, WebhookPoster& poster, const std::string& event, const nlohmann::json& data);

}  // namespace sip
