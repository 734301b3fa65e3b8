#include "shell/line_host.h"

#include "api/envelope.h"

namespace shell {

void LineWriter::write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

void HeadlessApp::emit(const std::string& event, const api::OJson& payload) {
    writer_.write_line(api::event_text(event, payload));
}

void HeadlessApp::notify(const std::string& title, const std::string& body) {
    api::OJson note = api::OJson::object();
    note["title"] = title;
    note["body"] = body;
    api::OJson line = api::OJson::object();
    line["notification"] = note;
    writer_.write_line(api::dump_json(line));
}

void handle_request_line(const std::string& line, const api::CommandSurface& surface,
                         const api::CommandContext& ctx, LineWriter& writer) {
    api::serve_text(surface, ctx, line, [&writer](std::string answer) { writer.write_line(answer); });
}

}  // namespace shell
