#pragma once
// The events a page draws in steps (the call screen's level meter, 15 a
// second) reach it in steps too: one that comes while the last delivery is
// recent waits, and goes with the others that came meanwhile in one call
// into the page, so that the page runs one script call for each step of
// its meter, not one for each level. Every event still reaches it, in order.
//
// UI thread only.

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace desktop {

// Whether the page takes `event` in steps rather than one call apiece.
bool delivered_in_steps(std::string_view event);

class PacedDelivery {
public:
    // `view` outlives this: both belong to one window's record.
    explicit PacedDelivery(WebKitWebView* view);
    ~PacedDelivery();
    PacedDelivery(const PacedDelivery&) = delete;
    PacedDelivery& operator=(const PacedDelivery&) = delete;

    // `delivery`, when given, is kept until the page's script has run.
    void add(const std::string& event, std::string payload_json, std::shared_ptr<void> delivery);
    // The page went: what waits for it goes too.
    void drop();

private:
    static gboolean on_step(gpointer self);
    void deliver_waiting();

    struct Waiting {
        std::string event;
        std::vector<std::string> payloads;
        std::vector<std::shared_ptr<void>> deliveries;
    };
    WebKitWebView* view_;
    std::vector<Waiting> waiting_;
    guint step_source_ = 0;  // running while the last delivery is recent
};

}  // namespace desktop
