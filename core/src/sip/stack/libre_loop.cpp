#include "sip/stack/libre_loop.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

#include <future>
#include <utility>

#include "common/burst_wakes.h"
#include "sip/stack/loop_thread.h"


namespace sipstack {

namespace {

// The end of the loop's burst is the end of its current round: a timer due
// at once runs after the handlers of what woke the loop, before it waits again.
class LoopBurstEnd final : public orl::BurstEnd {
public:
    void schedule() override { timer_.start(0, &LoopBurstEnd::on_timer, this); }

private:
    static void on_timer(void*) { orl::run_burst_wakes(); }
    libre::Timer timer_;
};

}  // namespace

struct LibreLoop::Job {
    std::function<void()> work;
    std::promise<void>* done = nullptr;  // null: nobody waits
};

LibreLoop::~LibreLoop() {
    if (thread_.joinable()) stop([] { re_cancel(); });
}

Status LibreLoop::start() {
    if (thread_.joinable()) return kEInvalidOp;
    std::promise<Status> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { thread_main(&ready); });
    const Status status = started.get();
    if (status != kSuccess) thread_.join();
    return status;
}

void LibreLoop::thread_main(std::promise<Status>* ready) {
    loop_id_ = std::this_thread::get_id();
    const LoopThreadMark mark;
    if (int err = libre_init()) {
        ready->set_value(from_errno(err));
        return;
    }
    // Before the queue's pipe: the loop's first descriptor fixes its table.
    descriptors_ = size_descriptor_table();
    if (int err = mqueue_alloc(mqueue_.slot(), &LibreLoop::on_job, this)) {
        libre_close();
        ready->set_value(from_errno(err));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        accepting_ = true;
    }
    ready->set_value(kSuccess);
    {
        LoopBurstEnd burst_end;
        orl::set_burst_end(&burst_end);
        (void)re_main(nullptr);
        orl::run_burst_wakes();
        orl::set_burst_end(nullptr);
    }
    {
        std::lock_guard lock(mutex_);
        accepting_ = false;
        mqueue_.reset();
    }
    libre_close();
}

void LibreLoop::on_job(int, void* data, void* arg) {
    auto* job = static_cast<Job*>(data);
    job->work();
    if (auto& after = static_cast<LibreLoop*>(arg)->after_work_) after();
    if (job->done) job->done->set_value();
    delete job;
}

Status LibreLoop::push(Job* job) {
    std::lock_guard lock(mutex_);
    if (!accepting_ || !mqueue_) return kEInvalidOp;
    if (int err = mqueue_push(mqueue_.get(), 0, job)) return from_errno(err);
    return kSuccess;
}

Status LibreLoop::run(const std::function<void()>& work) {
    if (on_loop_thread()) {
        work();
        return kSuccess;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    auto* job = new Job{work, &done};
    if (Status status = push(job); status != kSuccess) {
        delete job;
        return status;
    }
    finished.wait();
    return kSuccess;
}

void LibreLoop::stop(std::function<void()> teardown) {
    if (!thread_.joinable()) return;
    auto* job = new Job{std::move(teardown), nullptr};
    {
        std::lock_guard lock(mutex_);
        const bool pushed = accepting_ && mqueue_ && mqueue_push(mqueue_.get(), 0, job) == 0;
        accepting_ = false;
        if (!pushed) delete job;
    }
    thread_.join();
}

bool LibreLoop::running() const {
    std::lock_guard lock(mutex_);
    return accepting_;
}

}  // namespace sipstack
