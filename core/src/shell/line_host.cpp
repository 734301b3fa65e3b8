#include "shell/line_host.h"

#include <pthread.h>
#include <sched.h>

#include "api/envelope.h"
#include "common/burst_wakes.h"

namespace shell {

LineWriter::LineWriter(std::FILE* out) : out_(out), thread_([this] { run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LineWriter::write_line(std::string line) { push(std::move(line)); }

void LineWriter::write_event(std::string event, api::OJson payload, std::shared_ptr<void> delivery) {
    push(Event{std::move(event), std::move(payload), std::move(delivery)});
}

void LineWriter::push(Item item) {
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(item));
    }
    // From the SIP loop, once its burst of events is over: the writer then
    // takes them together instead of preempting the loop for each.
    orl::wake_after_burst(this, [](void* writer) { static_cast<LineWriter*>(writer)->wake_.notify_one(); });
}

void LineWriter::run() {
    // Writing lines out is never urgent: woken by the SIP loop, the writer
    // waits for a free processor instead of taking the loop's. Without the
    // policy it runs as any thread does.
    const sched_param batch_priority{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch_priority);
    std::deque<Item> batch;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
            if (waiting_.empty()) return;  // closing, and all written
            batch.swap(waiting_);
        }
        for (const Item& item : batch) {
            const std::string text = std::holds_alternative<std::string>(item)
                                         ? std::get<std::string>(item)
                                         : api::event_text(std::get<Event>(item).name, std::get<Event>(item).payload);
            std::fwrite(text.data(), 1, text.size(), out_);
            std::fputc('\n', out_);
        }
        // One flush for all that came together: the reader sees whole lines.
        std::fflush(out_);
        batch.clear();  // and their senders learn that they are out
    }
}

void HeadlessApp::emit(const std::string& event, api::OJson payload) { writer_.write_event(event, std::move(payload)); }

void HeadlessApp::emit_tracked(const std::string& event, api::OJson payload, std::shared_ptr<void> delivery) {
    writer_.write_event(event, std::move(payload), std::move(delivery));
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
    api::serve_text(surface, ctx, line, [&writer](std::string answer) { writer.write_line(std::move(answer)); });
}

}  // namespace shell
