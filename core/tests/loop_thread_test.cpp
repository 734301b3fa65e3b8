#include <gtest/gtest.h>

#include "sip/stack/libre_loop.h"
#include "sip/stack/libre_presence.h"
#include "sip/stack/loop_thread.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace {

// The presence part, never started: its operations answer at once, so the
// only thing these cases see is the check at their entry.
TEST(LoopThreadCheck, AnOperationIsAFaultOffTheLoopAndNoneOnIt) {
    sipstack::LibrePresence presence;
    sipstack::LampInfo info;
    sipstack::LibreLoop loop;
    ASSERT_EQ(loop.start(), sipstack::kSuccess);
    (void)sipstack::take_loop_thread_faults();

    bool marked = false;
    ASSERT_EQ(loop.run([&] {
        marked = sipstack::on_loop_thread();
        (void)presence.lamp_info(0, &info);
    }), sipstack::kSuccess);
    EXPECT_TRUE(marked);
    EXPECT_FALSE(sipstack::on_loop_thread());
    EXPECT_EQ(sipstack::take_loop_thread_faults(), 0u);

#ifdef NDEBUG
    // A release build goes on, and counts it for the tests' check.
    EXPECT_EQ(presence.lamp_info(0, &info), sipstack::kEInvalidOp);
    EXPECT_EQ(presence.remove_lamp(0), sipstack::kEInvalidOp);
    EXPECT_EQ(sipstack::take_loop_thread_faults(), 2u);
    EXPECT_EQ(sipstack::take_loop_thread_faults(), 0u);
#else
    EXPECT_DEATH((void)presence.lamp_info(0, &info), "ran off the libre loop thread");
#endif
    loop.stop([] { re_cancel(); });
}

}  // namespace
