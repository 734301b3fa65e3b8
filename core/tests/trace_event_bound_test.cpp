// sip:trace events in flight to a page that is behind: as many as the
// agent's events, the rest of the burst dropped with one log line, and the
// flow back once the page has caught up. Other events are never dropped.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "api/events.h"
#include "common/log.h"
#include "support/recording_app.h"

namespace {

std::size_t warnings_about_trace() {
    std::size_t n = 0;
    for (const auto& e : logs::snapshot_logs()) n += e.message.find("sip:trace:") != std::string::npos;
    return n;
}

TEST(TraceEventBound, ATraceFloodWaitsForThePageAtMostAsManyEventsAsTheBound) {
    logs::init();
    auto app = std::make_shared<testsupport::RecordingApp>();
    const sip::EventSink sink = api::app_event_sink(app);
    const std::size_t warned = warnings_about_trace();
    app->hold_deliveries(true);
    for (int n = 0; n < 1000; ++n) sink(sip::SipTraceEntry{});
    sink(sip::CallStateChanged{"c1", "CONFIRMED"});
    EXPECT_EQ(app->lines("sip:trace").size(), api::kMaxTraceEventsInFlight);
    EXPECT_EQ(app->lines("sip:call_state_changed").size(), 1u);
    EXPECT_EQ(warnings_about_trace(), warned + 1) << "one line for the burst";

    app->hold_deliveries(false);  // the page takes what waited
    for (int n = 0; n < 10; ++n) sink(sip::SipTraceEntry{});
    EXPECT_EQ(app->lines("sip:trace").size(), api::kMaxTraceEventsInFlight + 10);
    EXPECT_EQ(warnings_about_trace(), warned + 1);
}

}  // namespace
