// The sound devices rest between calls: opened when the first call's port
// comes into the bridge, closed a second after the last one went.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "sip/media/conference_bridge.h"
#include "sip/media/sound_device.h"
#include "support/audio_ports.h"

namespace {

using namespace std::chrono_literals;

// The bridge's sound port on the null device's clock, devices opened and resting.
class SoundDeviceRest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bridge.add_port_at(0, sound), media::kSuccess);
        ASSERT_EQ(devices.init(media::AudioChoice{true, 440.0}, 0, false), media::kSuccess);
        ASSERT_EQ(devices.open(-1, -2), media::kSuccess);
    }
    void TearDown() override { devices.shutdown(); }

    media::ConferenceBridge bridge;
    std::shared_ptr<media::SoundPort> sound = std::make_shared<media::SoundPort>();
    media::SoundDevices devices{bridge, sound};
};

TEST_F(SoundDeviceRest, DevicesOpenWithTheFirstCallAndCloseASecondAfterTheLast) {
    EXPECT_FALSE(devices.running()) << "nothing to carry yet";

    auto call = std::make_shared<testsupport::ProbePort>();
    const int first = bridge.add_port(call);
    EXPECT_TRUE(devices.running());
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(call->samples().size(), 0u) << "the clock ticks for the call";

    // A call that follows within the second finds the devices open.
    ASSERT_EQ(bridge.remove_port(first), media::kSuccess);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(devices.running());
    const int second = bridge.add_port(call);
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(devices.running()) << "the earlier closing was called off";

    ASSERT_EQ(bridge.remove_port(second), media::kSuccess);
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(devices.running());
    std::this_thread::sleep_for(700ms);
    EXPECT_FALSE(devices.running());
    const auto frames = call->samples().size();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(call->samples().size(), frames) << "the clock rests too";

    devices.shutdown();
    (void)bridge.add_port(call);
    EXPECT_FALSE(devices.running()) << "after shutdown nothing opens";
}

// A call that comes and goes while the rest thread waits for an earlier
// closing (calls back to back) moves the closing to a second after it went.
TEST_F(SoundDeviceRest, ACallEndedWhileAnEarlierClosingWaitsMovesTheClosing) {
    auto call = std::make_shared<testsupport::ProbePort>();

    ASSERT_EQ(bridge.remove_port(bridge.add_port(call)), media::kSuccess);
    const auto first_gone = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(50ms);
    const int second = bridge.add_port(call);
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(bridge.remove_port(second), media::kSuccess);
    std::this_thread::sleep_until(first_gone + 1100ms);
    EXPECT_TRUE(devices.running()) << "closed a second after the first call, not the second";
    std::this_thread::sleep_for(1400ms);
    EXPECT_FALSE(devices.running());
}

}  // namespace
