#pragma once
// The call-centre server's REST client: the base URL built from the server
// text the agent typed, endpoint URLs under it, the headers of every
// request, GET, POST and PUT, and the one check that every reply passes
// (status, body, decoding, the two warning lines). A copy shares the HTTP
// client, and so the session's one pool of connections; changing the token
// of one copy leaves the others alone.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "agent/http_client.h"
#include "agent/http_error.h"
#include "common/url.h"

namespace agent {

inline constexpr const char* kHttpLogTarget = "dorvani_lib::agent::http";
inline constexpr const char* kAgentUserAgent = "Orlentic/0.9.6 agent";

struct AgentClientOptions {
    std::chrono::milliseconds timeout{15000};
    // Trusted besides the system's roots (tests give their own CA).
    std::filesystem::path extra_ca_file;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

template <class T>
using HttpOutcome = orl::Result<T, AgentHttpError>;

class AgentClient {
public:
    // Trims the text, puts "https://" before a text that starts with neither
    // "http://" nor "https://", and ends the base path with "/".
    static HttpOutcome<AgentClient> create(std::string_view server, const AgentClientOptions& options = {});

    const orl::url::Url& base() const { return base_; }
    const std::optional<std::string>& token() const { return token_; }
    void set_token(std::string token) { token_ = std::move(token); }
    const HttpClient& http() const { return *http_; }
    const AgentClientOptions& options() const { return options_; }

private:
    AgentClient(orl::url::Url base, std::shared_ptr<HttpClient> http, AgentClientOptions options)
        : base_(std::move(base)), http_(std::move(http)), options_(std::move(options)) {}

    orl::url::Url base_;
    std::optional<std::string> token_;
    std::shared_ptr<HttpClient> http_;
    AgentClientOptions options_;
};

// The path's leading slashes dropped, the rest joined under the base path.
HttpOutcome<std::string> agent_url(const AgentClient& client, std::string_view path);

// One path segment percent-encoded (all but ASCII letters, digits, "-",
// ".", "_" and "~"). A segment of exactly "." or ".." is refused: the join
// would resolve it and send the request, with its token, to another route.
HttpOutcome<std::string> encode_path_segment(std::string_view text);

// Accept, and Authorization while the token makes a valid header value.
Headers build_agent_headers(const AgentClient& client);

AgentHttpError transport_error(std::string description);

// Sends one request to the endpoint; a body goes with Content-Type JSON.
HttpOutcome<HttpReply> send_agent_request(const AgentClient& client, const char* method, std::string_view path,
                                          std::optional<std::string> body);

// The reply check with a JSON value as the target: an empty body is null.
HttpOutcome<nlohmann::json> agent_http_decode_value(const HttpReply& reply, std::string_view method,
                                                   std::string_view path);

// The reply check with a record as the target. These replies carry
// credentials: a body that fails to decode never reaches a log line, and a
// failure status shows its body with the values of members named senha,
// password, token, jwt or secret (in any case, at any depth) replaced.
template <class Record, class Reader>
HttpOutcome<Record> agent_http_decode_record(const HttpReply& reply, std::string_view method, std::string_view path,
                                             Reader read);

HttpOutcome<nlohmann::json> agent_http_get(const AgentClient& client, std::string_view path);
HttpOutcome<nlohmann::json> agent_http_post_json(const AgentClient& client, std::string_view path,
                                                 const nlohmann::json& body);
HttpOutcome<nlohmann::json> agent_http_post(const AgentClient& client, std::string_view path,
                                            const nlohmann::json& body);

// The body as the server gets it: compact, keys in byte order, UTF-8.
std::string compact_json(const nlohmann::json& value);

namespace detail {
// The body of a 2xx reply, or the failure of the status check.
HttpOutcome<const std::string*> successful_body(const HttpReply& reply, std::string_view method,
                                                std::string_view path, bool redact);
AgentHttpError decode_failure(const std::string& body, std::string_view method, std::string_view path,
                              const std::string& description, bool redact);
}  // namespace detail

template <class Record, class Reader>
HttpOutcome<Record> agent_http_decode_record(const HttpReply& reply, std::string_view method, std::string_view path,
                                             Reader read) {
    auto body = detail::successful_body(reply, method, path, true);
    if (!body) return orl::unexpected(std::move(body).error());
    if ((*body)->empty()) return orl::unexpected(AgentHttpError::invalid_response("corpo vazio"));
    auto record = read(**body);
    if (!record) return orl::unexpected(detail::decode_failure(**body, method, path, record.error(), true));
    return std::move(*record);
}

}  // namespace agent
