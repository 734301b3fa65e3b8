// Shutdown: every account unregisters and every call says goodbye, libre
// finishes its transactions, and the loop ends (at the latest when the guard
// timer runs out).

#include <cstdint>
#include <vector>

#include "sip/stack/tcp_close_reports.h"

// libre last (through libre_stack.h): its headers define macros that upset the standard library.
#include "sip/stack/libre_stack.h"
extern "C" {
#include "sip/stack/libre_debug.h"
}

namespace sipstack {

namespace {

constexpr std::uint64_t kShutdownGuardMs = 3000;

}  // namespace

// Unregisters every account, then lets libre finish its transactions;
// the exit handler (or the guard timer) ends the loop.
void LibreStack::begin_shutdown() {
    check_loop_thread();
    shutting_down_ = true;
    timers_.clear();
    guard_timer_.start(kShutdownGuardMs, &LibreStack::on_shutdown_guard, this);
    mwi_.shutdown();
    presence_.shutdown();
    registrations_.remove_all();
    if (calls_) calls_->close_all();
    if (!sip_.get()) {
        finish_shutdown();
        return;
    }
    sessions_.reset();
    if (!registrations_.unregistering()) sip_close(sip_.get(), false);
}

// libre may call this inside sip_close itself: finish from a fresh timer.
void LibreStack::on_sip_exit(void* arg) {
    auto* self = static_cast<LibreStack*>(arg);
    if (!self->finished_) self->guard_timer_.start(0, &LibreStack::on_shutdown_guard, self);
}

void LibreStack::on_shutdown_guard(void* arg) { static_cast<LibreStack*>(arg)->finish_shutdown(); }

void LibreStack::finish_shutdown() {
    if (finished_) return;
    finished_ = true;
    flush_traces();
    guard_timer_.cancel();
    timers_.clear();
    mwi_.shutdown();
    presence_.shutdown();
    tcp_close_reports::listen({});
    registrations_.release();
    calls_.reset();
    udp_socket_.reset();
    app_listener_.reset();
    leftover_requests_.reset();
    leftover_responses_.reset();
    sessions_.reset();
    if (sip_.get()) sip_close(sip_.get(), true);
    sip_.reset();
    connection_guard_.reset();
    tcp_screen_.reset();
    tcp_send_check_.reset();
    guard_timer_.cancel();
    dnsc_.reset();
    tls_.reset();
    dbg_handler_set(nullptr, nullptr);
    trace_timer_.cancel();
    pending_traces_.clear();
    modules_.clear();
    transports_.clear();
    re_cancel();
}

}  // namespace sipstack
