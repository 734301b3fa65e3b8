#pragma once
// The line protocol of the headless host: one JSON request per input line,
// one JSON answer per request, events and notifications as lines of their
// own. Output lines from any thread are written whole, one at a time.

#include <cstdio>
#include <mutex>
#include <string>

#include "common/app_handle.h"
#include "api/command_surface.h"
#include "shell/paths.h"

namespace shell {

using api::Answer;
using api::CommandContext;
using api::CommandSurface;
using api::Invocation;
using api::Json;
using api::OJson;
using orl::AppHandle;

class LineWriter {
public:
    explicit LineWriter(std::FILE* out) : out_(out) {}
    void write_line(const std::string& line);

private:
    std::mutex mutex_;
    std::FILE* out_;
};

// The application as the headless host presents it: events and
// notifications become output lines; there is no window to show.
class HeadlessApp final : public AppHandle {
public:
    explicit HeadlessApp(LineWriter& writer) : writer_(writer) {}

    void emit(const std::string& event, const OJson& payload) override;
    orl::Status show_main_window() override { return {}; }
    orl::Status unminimize_main_window() override { return {}; }
    orl::Status focus_main_window() override { return {}; }
    void notify(const std::string& title, const std::string& body) override;
    orl::Result<std::filesystem::path> app_data_dir() override { return resolve_app_data_dir(); }
    orl::Result<std::filesystem::path> documents_dir() override { return resolve_documents_dir(); }
    orl::Result<std::filesystem::path> home_dir() override { return resolve_home_dir(); }

private:
    LineWriter& writer_;
};

// Parses one request line and dispatches it; the answer goes to the writer
// (now for synchronous commands, later for asynchronous ones).
void handle_request_line(const std::string& line, const CommandSurface& surface, const CommandContext& ctx,
                         LineWriter& writer);

// Serialises for the wire; invalid UTF-8 in texts is replaced, never fatal.
std::string dump_json(const OJson& value);

}  // namespace shell
