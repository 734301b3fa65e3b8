// The levels' way onto the UI thread: many events from another thread wake
// it once, and reach the pages in order, in one call a step.
#include "shell/desktop/paced_delivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Delivered {
    std::string event;
    std::vector<std::string> payloads;
};

// Runs the default main context until `done` or a generous bound.
template <class Done>
bool spin_until(Done done) {
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    return done();
}

TEST(PacedDelivery, WakesTheUiThreadOnceAndDeliversEveryEventInOrderAStepAtATime) {
    std::vector<Delivered> delivered;
    std::atomic<int> kept_alive{0};
    desktop::PacedDelivery paced([&](const std::string& event, const std::vector<std::string>& payloads,
                                     std::shared_ptr<void> kept) {
        delivered.push_back({event, payloads});
        if (kept) ++kept_alive;
    });
    std::atomic<int> wakes{0};
    const auto add = [&](const std::string& event, int n) {
        if (paced.add(event, nlohmann::ordered_json{{"n", n}}, std::make_shared<int>(n))) {
            ++wakes;
            g_idle_add(
                [](gpointer p) {
                    static_cast<desktop::PacedDelivery*>(p)->begin();
                    return G_SOURCE_REMOVE;
                },
                &paced);
        }
    };
    // Thirty levels a second from another thread, for a third of a second,
    // with another event between two of them.
    std::thread poller([&] {
        for (int n = 0; n < 10; ++n) {
            add("sip:audio_level", n);
            if (n == 5) add("other", 99);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
    });
    std::size_t count = 0;
    const auto all_in = [&] {
        count = 0;
        for (const auto& d : delivered) count += d.payloads.size();
        return count == 11;
    };
    EXPECT_TRUE(spin_until(all_in)) << count << " of 11 delivered";
    poller.join();
    EXPECT_EQ(wakes.load(), 1) << "while the steps ran, no event woke the UI thread";
    std::vector<std::string> levels;
    for (const auto& d : delivered)
        for (const auto& p : d.payloads) {
            if (d.event == "other") EXPECT_EQ(p, R"({"n":99})");
            else levels.push_back(p);
        }
    ASSERT_EQ(levels.size(), 10u);
    for (int n = 0; n < 10; ++n) EXPECT_EQ(levels[n], "{\"n\":" + std::to_string(n) + "}");
    // The other event went between the levels it came between.
    std::size_t before_other = 0;
    for (const auto& d : delivered) {
        if (d.event == "other") break;
        before_other += d.payloads.size();
    }
    EXPECT_EQ(before_other, 6u);
    // Fewer calls than events: those of a step go together.
    EXPECT_LT(delivered.size(), 10u);
    EXPECT_EQ(kept_alive.load(), static_cast<int>(delivered.size()));

    // Once a step finds nothing waiting, the steps end and the next event wakes the thread again.
    const std::size_t calls = delivered.size();
    const gint64 rest = g_get_monotonic_time() + 300 * 1000;
    while (g_get_monotonic_time() < rest) g_main_context_iteration(nullptr, FALSE);
    add("sip:audio_level", 10);
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_TRUE(spin_until([&] { return delivered.size() == calls + 1; }));
}

// A call whose level stands: once the meter has settled on it, the equal
// levels wait for the hold without waking anything, and one that differs
// (or one of another call, or any after a page starts listening) goes at
// once with those that waited, in order.
TEST(PacedDelivery, HoldsLevelsThatStandUntilOneDiffers) {
    std::vector<std::string> delivered;
    int calls = 0;
    desktop::PacedDelivery paced(
        [&](const std::string&, const std::vector<std::string>& payloads, std::shared_ptr<void>) {
            ++calls;
            delivered.insert(delivered.end(), payloads.begin(), payloads.end());
        },
        400);
    std::vector<std::string> added;
    const auto level = [&](const std::string& call, int out, int in) {
        nlohmann::ordered_json p{{"callId", call}, {"outgoing", out}, {"incoming", in}};
        added.push_back(p.dump());
        const bool wakes = paced.add("sip:audio_level", std::move(p), nullptr);
        if (wakes) paced.begin();
        return wakes;
    };
    const auto spin_for = [](int ms) {
        const gint64 until = g_get_monotonic_time() + ms * 1000;
        while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
    };

    // Sixteen equal levels settle the meter; the one after them changes nothing it shows.
    EXPECT_TRUE(level("a", 80, 20));
    for (int n = 1; n < 16; ++n) EXPECT_FALSE(level("a", 80, 20));
    ASSERT_TRUE(spin_until([&] { return delivered.size() == 16; }));
    EXPECT_FALSE(level("a", 80, 20));
    // The step finds only that one and turns to the hold, which is not due yet.
    spin_for(150);
    EXPECT_EQ(delivered.size(), 16u);
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(level("a", 80, 20)) << "an equal level woke the UI thread";
    EXPECT_EQ(delivered.size(), 16u);
    // The hold delivers what waited and goes on holding.
    ASSERT_TRUE(spin_until([&] { return delivered.size() == 22; }));
    EXPECT_FALSE(level("a", 80, 20));

    // A level that differs wakes the UI thread, which delivers it at once.
    EXPECT_TRUE(level("a", 81, 20));
    EXPECT_EQ(delivered.size(), added.size());

    // Another call's level is not held because the first call's stands.
    for (int n = 0; n < 18; ++n) level("a", 81, 20);
    ASSERT_TRUE(spin_until([&] { return delivered.size() == added.size(); }));
    EXPECT_FALSE(level("a", 81, 20));
    spin_for(150);
    EXPECT_TRUE(level("b", 81, 20));
    EXPECT_EQ(delivered.size(), added.size());

    // A page that starts listening has a meter that settled on nothing.
    for (int n = 0; n < 18; ++n) EXPECT_FALSE(level("a", 81, 20));
    ASSERT_TRUE(spin_until([&] { return delivered.size() == added.size(); }));
    spin_for(150);
    paced.forget_levels();
    EXPECT_TRUE(level("a", 81, 20));

    EXPECT_EQ(delivered, added) << "every level reaches the page, in order";
    EXPECT_LT(calls, static_cast<int>(added.size()) / 4);
}

}  // namespace
