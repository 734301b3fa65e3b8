#include "sip/background_tasks.h"

#include <system_error>
#include <utility>
#include <vector>

namespace sip {

BackgroundTasks::~BackgroundTasks() { drain(); }

void BackgroundTasks::reap_finished_locked(std::list<Task>& finished) {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if (*it->done) {
            finished.splice(finished.end(), tasks_, it++);
        } else {
            ++it;
        }
    }
}

bool BackgroundTasks::run(std::function<void()> job) {
    std::list<Task> finished;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        reap_finished_locked(finished);
        auto done = std::make_shared<bool>(false);
        try {
            std::thread thread([this, done, job = std::move(job)] {
                job();
                std::lock_guard inner(mutex_);
                *done = true;
            });
            tasks_.push_back(Task{std::move(thread), done});
            started = true;
        } catch (const std::system_error&) {
            started = false;
        }
    }
    for (auto& task : finished) task.thread.join();
    return started;
}

void BackgroundTasks::drain() {
    std::list<Task> all;
    {
        std::lock_guard lock(mutex_);
        all.swap(tasks_);
    }
    for (auto& task : all)
        if (task.thread.joinable() && task.thread.get_id() != std::this_thread::get_id()) task.thread.join();
    // A job that drained from inside itself cannot join itself: let it go.
    for (auto& task : all)
        if (task.thread.joinable()) task.thread.detach();
}

}  // namespace sip
