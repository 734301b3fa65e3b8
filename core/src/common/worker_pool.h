#pragma once
// A pool of worker threads for the asynchronous commands and the background
// tasks. Threads start as tasks need them, up to the pool's size, so a
// process that posts nothing keeps none waiting. Tasks still queued at
// destruction are run before the threads end, so no invocation is left
// unanswered.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orl {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> task);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::size_t most_threads_;
    std::size_t waiting_ = 0;  // threads waiting for a task
    std::vector<std::thread> threads_;
};

}  // namespace orl
