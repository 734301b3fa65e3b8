#include "shell/line_host.h"

namespace shell {

void LineWriter::write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

std::string dump_json(const OJson& value) { return value.dump(-1, ' ', false, OJson::error_handler_t::replace); }

void HeadlessApp::emit(const std::string& event, const OJson& payload) {
    OJson line = OJson::object();
    line["event"] = event;
    line["payload"] = payload;
    writer_.write_line(dump_json(line));
}

void HeadlessApp::notify(const std::string& title, const std::string& body) {
    OJson note = OJson::object();
    note["title"] = title;
    note["body"] = body;
    OJson line = OJson::object();
    line["notification"] = note;
    writer_.write_line(dump_json(line));
}

namespace {

void write_answer(LineWriter& writer, const OJson& id, const Answer& answer) {
    OJson line = OJson::object();
    line["id"] = id;
    line[answer.ok ? "ok" : "err"] = answer.value;
    writer.write_line(dump_json(line));
}

}  // namespace

void handle_request_line(const std::string& line, const CommandSurface& surface, const CommandContext& ctx,
                         LineWriter& writer) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    Json request = Json::parse(line, nullptr, false);
    if (request.is_discarded() || !request.is_object()) {
        write_answer(writer, nullptr, Answer{false, OJson("invalid request: not a JSON object")});
        return;
    }
    const OJson id = request.contains("id") ? OJson(request["id"]) : OJson(nullptr);
    auto cmd = request.find("cmd");
    if (cmd == request.end() || !cmd->is_string()) {
        write_answer(writer, id, Answer{false, OJson("invalid request: \"cmd\" must be a string")});
        return;
    }
    Invocation invocation;
    invocation.name = cmd->get<std::string>();
    // "bytes" stands for the bridge's raw byte body; "args" is the usual
    // JSON arguments object (any JSON value is passed on as it is).
    if (request.contains("bytes")) {
        invocation.body.is_bytes = true;
        invocation.body.value = Json();
    } else if (auto args = request.find("args"); args != request.end()) {
        invocation.body.value = *args;
    }
    const std::string name = invocation.name;
    const bool handled = surface.dispatch(ctx, std::move(invocation),
                                          [&writer, id](Answer answer) { write_answer(writer, id, answer); });
    if (!handled) write_answer(writer, id, Answer{false, OJson(CommandSurface::not_found_text(name))});
}

}  // namespace shell
