#pragma once
// The engine's own short-lived threads (stereo merges of ended calls): each
// runs on a thread of its own, and every one is waited for before the stack
// goes away, so none outlives what it uses.

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace sip {

class BackgroundTasks {
public:
    BackgroundTasks() = default;
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Starts the job on a new thread; false when no thread could be made.
    bool run(std::function<void()> job);

    // Waits for every job; new jobs may start again once it returns.
    void drain();

private:
    struct Task {
        std::thread thread;
        std::shared_ptr<bool> done;
    };
    void reap_finished_locked(std::list<Task>& finished);

    std::mutex mutex_;
    std::list<Task> tasks_;
};

}  // namespace sip
