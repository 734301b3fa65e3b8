#pragma once
// libre's event loop on a thread of its own. Every libre object lives on that
// thread: libre's reference counts are not atomic and its timers only fire
// for the thread that runs re_main. Other threads hand work over through one
// mqueue (a pipe, so the loop wakes up) and wait for it when they need the
// result.

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "sip/media/libre_ref.h"
#include "sip/stack/descriptor_table.h"
#include "sip/stack/stack.h"

struct mqueue;

namespace sipstack {

class LibreLoop {
public:
    LibreLoop() = default;
    ~LibreLoop();
    LibreLoop(const LibreLoop&) = delete;
    LibreLoop& operator=(const LibreLoop&) = delete;

    // Starts the thread, initialises libre on it and waits until it accepts work.
    Status start();

    // Runs `work` on the loop thread and waits for it; runs it at once when
    // called on the loop thread. kEInvalidOp when the loop does not run.
    Status run(const std::function<void()>& work);

    // Hands `teardown` to the loop, which must end with re_cancel() (possibly
    // later, from a timer); then waits for the thread to finish. Work handed
    // over after this point is refused.
    void stop(std::function<void()> teardown);

    // Runs on the loop thread after each piece of work handed over, before
    // its caller wakes; set before start().
    void set_after_work(std::function<void()> after) { after_work_ = std::move(after); }

    bool running() const;
    bool on_loop_thread() const { return std::this_thread::get_id() == loop_id_; }
    // What the loop can watch, as sized at its start; loop thread only.
    const DescriptorTable& descriptors() const { return descriptors_; }

private:
    struct Job;
    static void on_job(int id, void* data, void* arg);
    void thread_main(std::promise<Status>* ready);
    Status push(Job* job);

    mutable std::mutex mutex_;  // guards accepting_ and the push to mqueue_
    bool accepting_ = false;
    libre::Ref<struct mqueue> mqueue_;
    std::thread thread_;
    std::thread::id loop_id_;
    std::function<void()> after_work_;
    DescriptorTable descriptors_;
};

}  // namespace sipstack
