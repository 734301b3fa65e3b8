// Wake-ups deferred to the end of a burst: given once per receiver when the
// burst ends, at once on a thread without bursts; and lines the SIP loop
// hands to the headless host's writer come out whole, in order, without a
// later hand-over from anyone else to wake the writer.

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "common/burst_wakes.h"
#include "shell/line_host.h"
#include "sip/stack/libre_loop.h"

#include <re.h>

namespace {

struct Counting final : orl::BurstEnd {
    int scheduled = 0;
    void schedule() override { ++scheduled; }
};

void count_wake(void* receiver) { ++*static_cast<int*>(receiver); }

TEST(BurstWakes, EachReceiverWakesOnceWhenTheBurstEndsAndAtOnceWithoutBursts) {
    int first = 0, second = 0;
    orl::wake_after_burst(&first, &count_wake);
    EXPECT_EQ(first, 1);  // no burst on this thread: woken now

    Counting end;
    orl::set_burst_end(&end);
    for (int i = 0; i < 3; ++i) {
        orl::wake_after_burst(&first, &count_wake);
        orl::wake_after_burst(&second, &count_wake);
    }
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(end.scheduled, 1);
    orl::run_burst_wakes();
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);

    // The next burst is scheduled anew.
    orl::wake_after_burst(&second, &count_wake);
    EXPECT_EQ(end.scheduled, 2);
    orl::run_burst_wakes();
    EXPECT_EQ(second, 2);
    orl::set_burst_end(nullptr);
}

TEST(BurstWakes, LinesHandedOverOnTheSipLoopAreWrittenInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* out = ::fdopen(fds[1], "w");
    ASSERT_NE(out, nullptr);
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "line " + std::to_string(i) + "\n";
    {
        shell::LineWriter writer(out);
        sipstack::LibreLoop loop;
        ASSERT_EQ(loop.start(), sipstack::kSuccess);
        ASSERT_EQ(loop.run([&] {
            for (int i = 0; i < 50; ++i) writer.write_line("line " + std::to_string(i));
        }), sipstack::kSuccess);
        // Nobody else writes: only the end of the loop's burst can wake the writer.
        std::string text;
        pollfd in{fds[0], POLLIN, 0};
        while (text.size() < expected.size() && ::poll(&in, 1, 10'000) == 1) {
            char chunk[4096];
            const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(text, expected);
        loop.stop([] { re_cancel(); });
    }
    std::fclose(out);
    ::close(fds[0]);
}

}  // namespace
