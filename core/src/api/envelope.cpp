#include "api/envelope.h"

#include <utility>

#include "common/strict_json.h"

namespace api {

std::variant<Request, RequestError> parse_request(std::string_view text) {
    auto read = orl::read_json_strict(text);
    if (auto* failure = std::get_if<orl::JsonReadFailure>(&read)) {
        if (failure->kind == orl::JsonReadFailure::Kind::Syntax)
            return RequestError{nullptr, "invalid request: not a JSON object"};
        // Readable JSON refused for its shape: the id can still be found.
        const OJson id = orl::top_level_member(text, "id").value_or(Json(nullptr));
        return RequestError{id, "invalid request: " + failure->message};
    }
    Json request = std::move(std::get<Json>(read));
    if (!request.is_object()) return RequestError{nullptr, "invalid request: not a JSON object"};
    const OJson id = request.contains("id") ? OJson(request["id"]) : OJson(nullptr);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) return RequestError{id, "invalid request: \"cmd\" must be a string"};
    Request out{id, Invocation{cmd->get<std::string>(), {}}};
    if (request.contains("bytes")) {
        out.invocation.body.is_bytes = true;
        out.invocation.body.value = Json();
    } else if (auto args = request.find("args"); args != request.end()) {
        // Any JSON value is passed on as it is: a body that is not an
        // object simply has no members.
        out.invocation.body.value = std::move(*args);
    }
    return out;
}

std::string dump_json(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }

std::string answer_text(const OJson& id, const Answer& answer) {
    OJson line = OJson::object();
    line["id"] = id;
    line[answer.ok ? "ok" : "err"] = answer.value;
    return dump_json(line);
}

// The line as dump_json would write {"event": ..., "payload": ...}, without
// a copy of the payload (a traced message's text among it) to dump it from.
std::string event_text(std::string_view event, const OJson& payload) {
    const std::string name = dump_json(OJson(std::string(event)));
    const std::string body = dump_json(payload);
    std::string line;
    line.reserve(name.size() + body.size() + 22);
    line.append("{\"event\":").append(name).append(",\"payload\":").append(body).append("}");
    return line;
}

void serve_request(const CommandSurface& surface, const CommandContext& ctx, Request request,
                   std::function<void(std::string)> send) {
    const std::string name = request.invocation.name;
    auto respond = [send, id = request.id](Answer answer) { send(answer_text(id, answer)); };
    if (!surface.dispatch(ctx, std::move(request.invocation), respond))
        respond(Answer{false, OJson(CommandSurface::not_found_text(name))});
}

void serve_text(const CommandSurface& surface, const CommandContext& ctx, std::string_view text,
                std::function<void(std::string)> send) {
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return;
    auto parsed = parse_request(text);
    if (auto* failed = std::get_if<RequestError>(&parsed)) {
        send(answer_text(failed->id, Answer{false, OJson(failed->text)}));
        return;
    }
    serve_request(surface, ctx, std::move(std::get<Request>(parsed)), std::move(send));
}

}  // namespace api
