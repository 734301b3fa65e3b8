#pragma once
// The one way onto the UI thread of the desktop program: GTK and the web
// views are touched only there, while commands answer and events come from
// worker threads and the SIP loop.

#include <glib.h>

#include <utility>

namespace desktop {

// Runs `fn` on the thread that runs the default main context's loop: at
// once when the caller is that thread, else from the loop's next round.
// `fn` is destroyed on the thread that ran it.
template <class Fn>
void run_on_ui_thread(Fn fn) {
    auto* boxed = new Fn(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Fn*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<Fn*>(data); });
}

}  // namespace desktop
