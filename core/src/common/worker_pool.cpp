#include "common/worker_pool.h"

#include <system_error>
#include <utility>

namespace orl {

WorkerPool::WorkerPool(std::size_t threads) : most_threads_(threads == 0 ? 1 : threads) {
    threads_.reserve(most_threads_);
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // No thread starts once stopping_ is set, so the list stays as it is.
    for (auto& t : threads_) t.join();
    // Left only when no thread could ever be started.
    while (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        task();
    }
}

void WorkerPool::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // A waiting thread takes the task; without one a new thread does,
        // as long as the pool is not full and not ending.
        const bool start_one = waiting_ <= queue_.size() && threads_.size() < most_threads_ && !stopping_;
        queue_.push_back(std::move(task));
        if (start_one) {
            try {
                threads_.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                // The threads there are take it; with none at all, the
                // caller's thread runs it below.
            }
        }
        if (!threads_.empty()) {
            wake_.notify_one();
            return;
        }
        task = std::move(queue_.back());
        queue_.pop_back();
    }
    task();
}

void WorkerPool::run() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            ++waiting_;
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            --waiting_;
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        task();
    }
}

}  // namespace orl
