#pragma once
// The safety check for URLs that an administrator or a provisioning
// document supplies and that the program will post to or fetch: http or
// https, and a host that is, and resolves only to, public addresses.

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/url.h"
#include "sip/address_guard.h"
#include "sip/webhook.h"

namespace sip {

// Blocks the caller while the host name is resolved.
orl::Result<orl::url::Url> validate_outbound_url(std::string_view text, const Resolver& resolve = resolve_with_system);

struct WebhookConfig {
    std::optional<std::string> url;  // normalised; none switches the webhook off
    HeaderMap headers;
};

// The checks of set_webhook_config, in their order: the URL (when present
// and not empty), then every header. Nothing is stored here.
orl::Result<WebhookConfig> check_webhook_config(const std::optional<std::string>& url,
                                                const std::optional<HeaderMap>& headers,
                                                const Resolver& resolve = resolve_with_system);

}  // namespace sip
