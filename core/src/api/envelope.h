#pragma once
// The one framing of commands and events on every transport: the headless
// host's lines, the web view's script messages and the test bridge's
// WebSocket all carry the same request, answer and event objects.
//
//   request  {"id": any?, "cmd": "<name>", "args": any?}   ("bytes": any, instead
//            of "args", stands for the framework's raw byte body)
//   answer   {"id": <the request's id or null>, "ok": <result>}
//            {"id": <the request's id or null>, "err": "<text>"}
//   event    {"event": "<name>", "payload": <payload>}

#include <string>
#include <functional>
#include <string_view>
#include <variant>

#include "api/command_surface.h"
#include "common/result.h"

namespace api {

struct Request {
    OJson id;  // null when the request named none
    Invocation invocation;
};

// A request that cannot be read still answers, with the id when one was
// readable: the caller's promise must settle.
struct RequestError {
    OJson id;
    std::string text;  // "invalid request: ..."
};

// Reads one request with the strict reader: texts that are not a JSON
// object, whose "cmd" is not a string, that repeat a key in any object or
// nest deeper than the reader's limit give a RequestError, with the
// request's id whenever the text is JSON at all.
std::variant<Request, RequestError> parse_request(std::string_view text);

// Serialises for the wire; invalid UTF-8 in texts is replaced, never fatal.
std::string dump_json(const OJson& value);

std::string answer_text(const OJson& id, const Answer& answer);
std::string event_text(std::string_view event, const OJson& payload);

// Dispatches a parsed request on the surface and sends its one answer
// through `send` (now, or later for asynchronous and deferred commands).
// Unknown names answer "Command {} not found".
void serve_request(const CommandSurface& surface, const CommandContext& ctx, Request request,
                   std::function<void(std::string)> send);

// Parses and serves one text; blank texts are ignored.
void serve_text(const CommandSurface& surface, const CommandContext& ctx, std::string_view text,
                std::function<void(std::string)> send);

}  // namespace api
