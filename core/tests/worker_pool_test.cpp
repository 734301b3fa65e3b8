// The worker pool: threads start as tasks need them, up to the pool's size,
// and every task posted is run, those posted while the pool ends included.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "common/worker_pool.h"

namespace {

using namespace std::chrono_literals;

// Tasks that each wait until `expected` of them run at once: they all
// finish only if the pool gave each its own thread.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable all_in;
    int inside = 0;
    int finished = 0;

    void meet(int expected) {
        std::unique_lock lock(mutex);
        ++inside;
        all_in.notify_all();
        if (all_in.wait_for(lock, 10s, [&] { return inside >= expected; })) ++finished;
    }
};

TEST(WorkerPool, StartsThreadsAsTasksNeedThemUpToItsSize) {
    for (const int size : {1, 3}) {
        SCOPED_TRACE(size);
        auto rendezvous = std::make_shared<Rendezvous>();
        {
            orl::WorkerPool pool(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) pool.post([=] { rendezvous->meet(size); });
        }
        EXPECT_EQ(rendezvous->finished, size) << "every task ran beside the others";
    }
}

TEST(WorkerPool, RunsEveryTaskPostedBeforeAndWhileItEnds) {
    std::atomic<int> ran{0};
    {
        orl::WorkerPool pool(2);
        for (int i = 0; i < 50; ++i)
            pool.post([&] {
                ++ran;
                // A task that posts more while the pool is ending: it still runs.
                pool.post([&] { ++ran; });
            });
    }
    EXPECT_EQ(ran.load(), 100);
}

}  // namespace
