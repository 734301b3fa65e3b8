#pragma once
// Events whose sender waits for the page: a host whose windows say when
// they have taken an event implements TrackedEmitter beside AppHandle, and
// keeps the event's delivery token until every window has it (or the event
// was dropped with its windows). A sender counts its tokens to bound what
// it has in flight.

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "common/app_handle.h"

namespace orl {

class TrackedEmitter {
public:
    virtual ~TrackedEmitter() = default;
    virtual void emit_tracked(const std::string& event, nlohmann::ordered_json payload,
                              std::shared_ptr<void> delivery) = 0;
};

// A token whose `done` runs when its last copy goes.
inline std::shared_ptr<void> delivery_token(std::function<void()> done) {
    struct Token {
        std::function<void()> done;
        ~Token() {
            if (done) done();
        }
    };
    auto token = std::make_shared<Token>();
    token->done = std::move(done);
    return token;
}

// Through the host's tracking when it has one; otherwise a plain emit, and
// the token goes at once.
inline void emit_tracked(AppHandle& app, const std::string& event, nlohmann::ordered_json payload,
                         std::shared_ptr<void> delivery) {
    if (auto* tracked = dynamic_cast<TrackedEmitter*>(&app)) {
        tracked->emit_tracked(event, std::move(payload), std::move(delivery));
        return;
    }
    app.emit(event, std::move(payload));
}

}  // namespace orl
