#include "agent/agent_client.h"

#include <variant>

#include <fmt/format.h>

#include "agent/reply_text.h"
#include "common/ascii.h"
#include "common/log.h"
#include "common/strict_json.h"
#include "database/white_space.h"

namespace agent {
namespace {

using Json = nlohmann::json;

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Tab, visible ASCII, blank, and every byte from 0x80 on.
bool is_header_value_byte(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

bool names_a_credential(std::string_view key) {
    // Compared in lower case: "tokenws" covers the records' tokenWS and tokenWs.
    static constexpr std::string_view kNames[] = {"senha", "password", "token", "token_ws", "tokenws", "jwt", "secret"};
    std::string lower(key);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    for (const auto name : kNames)
        if (lower == name) return true;
    return false;
}

void redact_members(Json& value) {
    if (value.is_array()) {
        for (auto& item : value) redact_members(item);
    } else if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (names_a_credential(key)) member = "[REDACTED]";
            else redact_members(member);
        }
    }
}

// A failure body of a reply that carries credentials, fit to be shown: a
// JSON body with the values of its credential members replaced at any
// depth, any other text as it came.
std::string without_credentials(const std::string& text) {
    auto read = orl::read_json_reply(text, orl::RepeatedKeys::KeepLast);
    auto* value = std::get_if<Json>(&read);
    if (!value) return text;
    redact_members(*value);
    return compact_json(*value);
}

}  // namespace

HttpOutcome<AgentClient> AgentClient::create(std::string_view server, const AgentClientOptions& options) {
    const std::string_view trimmed = database::trim_white_space(server);
    if (trimmed.empty()) return orl::unexpected(AgentHttpError::invalid_url("vazia"));
    std::string text(trimmed);
    // Schemes are read without regard to case (RFC 3986 §3.1): "HTTP://pbx"
    // names the host pbx, not a host "http" under https.
    const std::string lower = orl::ascii_lower(text.substr(0, 8));
    if (!lower.starts_with("http://") && !lower.starts_with("https://")) text = "https://" + text;
    auto parsed = orl::url::parse(text);
    if (!parsed) return orl::unexpected(AgentHttpError::invalid_url(parsed.message()));
    orl::url::Url base = std::move(*parsed);
    if (base.path_segments.empty() || !base.path_segments.back().empty()) base.path_segments.emplace_back();

    HttpClientOptions http_options;
    http_options.user_agent = kAgentUserAgent;
    http_options.timeout = options.timeout;
    http_options.extra_ca_file = options.extra_ca_file;
    auto http = HttpClient::create(std::move(http_options));
    if (!http) return orl::unexpected(AgentHttpError::transport(http.message()));
    return AgentClient(std::move(base), std::move(*http), options);
}

HttpOutcome<std::string> agent_url(const AgentClient& client, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    // The base path ends with "/", so the reference resolves to the base
    // path followed by the rest; the base's query and fragment drop out.
    const orl::url::Url& base = client.base();
    std::string joined = base.scheme + "://";
    if (!base.username.empty() || !base.password.empty()) {
        joined += base.username;
        if (!base.password.empty()) joined += ":" + base.password;
        joined += "@";
    }
    joined += base.host ? base.host->serialize() : std::string();
    if (base.port) joined += fmt::format(":{}", *base.port);
    joined += base.pathname();
    joined += path;
    auto parsed = orl::url::parse(joined);
    if (!parsed) return orl::unexpected(AgentHttpError::invalid_url(parsed.message()));
    return parsed->href();
}

HttpOutcome<std::string> encode_path_segment(std::string_view text) {
    if (text == "." || text == "..")
        return orl::unexpected(AgentHttpError::invalid_url(fmt::format("segmento de caminho \"{}\" não permitido", text)));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

Headers build_agent_headers(const AgentClient& client) {
    Headers headers{{"Accept", "application/json"}};
    if (const auto& token = client.token()) {
        const std::string value = "Bearer " + *token;
        bool valid = true;
        for (const char c : value) valid = valid && is_header_value_byte(static_cast<unsigned char>(c));
        // A token that would break the header line is left out, silently:
        // the server's answer then says what it thinks of the request.
        if (valid) headers.emplace_back("Authorization", value);
    }
    return headers;
}

AgentHttpError transport_error(std::string description) { return AgentHttpError::transport(std::move(description)); }

std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

HttpOutcome<HttpReply> send_agent_request(const AgentClient& client, const char* method, std::string_view path,
                                          std::optional<std::string> body) {
    auto url = agent_url(client, path);
    if (!url) return orl::unexpected(std::move(url).error());
    HttpRequest request{method, std::move(*url), build_agent_headers(client), std::move(body)};
    if (request.body) request.headers.emplace_back("Content-Type", "application/json");
    auto reply = client.http().send(request);
    if (!reply) return orl::unexpected(transport_error(reply.message()));
    return std::move(*reply);
}

namespace detail {

HttpOutcome<const std::string*> successful_body(const HttpReply& reply, std::string_view method,
                                                std::string_view path, bool redact) {
    if (reply.status >= 200 && reply.status <= 299) {
        if (reply.body_error) return orl::unexpected(transport_error(*reply.body_error));
        return &reply.body;
    }
    std::string text = reply.body_error ? std::string() : body_text(reply.body, reply.content_type);
    if (redact) text = without_credentials(text);
    LOG_WARN(kHttpLogTarget, "Quorvix {} {} respondeu {} — body: {}", method, path, reply.status,
             first_chars(text, 2048));
    return orl::unexpected(
        AgentHttpError::http(reply.status, fmt::format("{} {}: {}", method, path, first_chars(text, 512))));
}

AgentHttpError decode_failure(const std::string& body, std::string_view method, std::string_view path,
                              const std::string& description, bool redact) {
    const std::string excerpt = redact ? "[REDACTED]" : is_utf8(body) ? first_chars(body, 1024) : "<binário>";
    // "200" stands for every 2xx status in this line.
    LOG_WARN(kHttpLogTarget, "Quorvix {} {} respondeu 200 mas decode falhou: {} — body: {}", method, path,
             description, excerpt);
    return AgentHttpError::invalid_response(fmt::format("{} {}: {}", method, path, description));
}

}  // namespace detail

HttpOutcome<Json> agent_http_decode_value(const HttpReply& reply, std::string_view method, std::string_view path) {
    auto body = detail::successful_body(reply, method, path, false);
    if (!body) return orl::unexpected(std::move(body).error());
    if ((*body)->empty()) return Json(nullptr);
    auto read = orl::read_json_reply(**body, orl::RepeatedKeys::KeepLast);
    if (auto* failure = std::get_if<orl::JsonReadFailure>(&read))
        return orl::unexpected(detail::decode_failure(**body, method, path, failure->message, false));
    return std::get<Json>(std::move(read));
}

HttpOutcome<Json> agent_http_get(const AgentClient& client, std::string_view path) {
    auto reply = send_agent_request(client, "GET", path, std::nullopt);
    if (!reply) return orl::unexpected(std::move(reply).error());
    return agent_http_decode_value(*reply, "GET", path);
}

HttpOutcome<Json> agent_http_post_json(const AgentClient& client, std::string_view path, const Json& body) {
    auto reply = send_agent_request(client, "POST", path, compact_json(body));
    if (!reply) return orl::unexpected(std::move(reply).error());
    return agent_http_decode_value(*reply, "POST", path);
}

HttpOutcome<Json> agent_http_post(const AgentClient& client, std::string_view path, const Json& body) {
    return agent_http_post_json(client, path, body);
}

}  // namespace agent
