#pragma once
// The line protocol of the headless host: one request per input line, one
// answer per request, events and notifications as lines of their own, all
// in the envelope every transport shares. Output lines from any thread are
// written whole, one at a time, in the order they were handed over.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "api/command_surface.h"
#include "common/app_handle.h"
#include "common/tracked_emit.h"
#include "shell/paths.h"

namespace shell {

// Writes on a thread of its own, so that a thread that emits (the SIP
// thread answering a call) neither turns payloads into text nor waits on the
// pipe. Everything handed over is written before the writer is destroyed.
class LineWriter {
public:
    explicit LineWriter(std::FILE* out);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void write_line(std::string line);
    // `delivery` is let go once the line is out.
    void write_event(std::string event, api::OJson payload, std::shared_ptr<void> delivery = nullptr);

private:
    struct Event {
        std::string name;
        api::OJson payload;
        std::shared_ptr<void> delivery;
    };
    using Item = std::variant<std::string, Event>;

    void push(Item item);
    void run();

    std::FILE* out_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> waiting_;
    bool closing_ = false;
    std::thread thread_;
};

// The application as the headless host presents it: events and
// notifications become output lines; there is no window to show.
class HeadlessApp final : public orl::AppHandle, public orl::TrackedEmitter {
public:
    explicit HeadlessApp(LineWriter& writer) : writer_(writer) {}

    void emit(const std::string& event, api::OJson payload) override;
    void emit_tracked(const std::string& event, api::OJson payload, std::shared_ptr<void> delivery) override;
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
void handle_request_line(const std::string& line, const api::CommandSurface& surface,
                         const api::CommandContext& ctx, LineWriter& writer);

}  // namespace shell
