#pragma once
// The events the page listens to: each one's name, the codec of its payload
// and the sink that hands the engine's events to the application as JSON.

#include <cstddef>
#include <string>
#include <vector>

#include "api/codec.h"
#include "common/app_handle.h"
#include "sip/events.h"

namespace api {

struct EventSpec {
    std::string name;
    std::string payload;  // the payload's TypeScript type
};

// Every event the core emits, by name.
const std::vector<EventSpec>& event_catalogue();

// The TypeScript interfaces of the payloads that are records of their own.
std::string event_ts_declarations();

const char* event_name(const sip::EngineEvent& event);
OJson encode_event(const sip::EngineEvent& event);

// Names and writes each event, then emits it to `app` (dropped when null).
void publish(orl::AppHandle* app, const sip::EngineEvent& event);
// sip:trace events that may wait for the page at once, as many as the
// agent's events; the rest of a burst is dropped.
inline constexpr std::size_t kMaxTraceEventsInFlight = 128;

sip::EventSink app_event_sink(orl::AppHandlePtr app);

}  // namespace api
