#include "sip/stack/tcp_close_reports.h"

#include <list>
#include <memory>

#include "sip/media/libre_ref.h"

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace sipstack::tcp_close_reports {
namespace {

// Below every other helper: it only tells when the connection is gone.
constexpr int kHelperLayer = 998;

struct Record {
    Handlers inner;
    struct sa peer {};
    libre::Ref<struct tcp_helper> helper;  // our own reference: one left means the connection is gone
};

struct Reports {
    Listener listener;
    std::list<std::unique_ptr<Record>> records;

    void sweep() {
        records.remove_if(
            [](const std::unique_ptr<Record>& r) { return r->helper && mem_nrefs(r->helper.get()) <= 1; });
    }
    void erase(const Record* record) {
        records.remove_if([record](const std::unique_ptr<Record>& r) { return r.get() == record; });
    }
};

// Ends with the loop's thread, after the last of libre's objects.
thread_local Reports t_reports;

// libre's handlers may let go of the connection, and what they do then
// may open others: nothing of the record is read once they run.
void on_estab(void* arg) {
    const Handlers inner = static_cast<Record*>(arg)->inner;
    if (inner.estab) inner.estab(inner.arg);
}

void on_recv(struct mbuf* mb, void* arg) {
    const Handlers inner = static_cast<Record*>(arg)->inner;
    if (inner.recv) inner.recv(mb, inner.arg);
}

void on_close(int err, void* arg) {
    auto* record = static_cast<Record*>(arg);
    const Handlers inner = record->inner;
    const struct sa peer = record->peer;
    if (inner.close) inner.close(err, inner.arg);
    t_reports.erase(record);
    if (t_reports.listener) {
        const Listener listener = t_reports.listener;
        listener(peer, err);
    }
}

}  // namespace

void listen(Listener listener) { t_reports.listener = std::move(listener); }

Handlers wrap(const struct sa& peer, const Handlers& handlers) {
    t_reports.sweep();
    auto record = std::make_unique<Record>();
    record->inner = handlers;
    record->peer = peer;
    const Handlers out{&on_estab, &on_recv, &on_close, record.get()};
    t_reports.records.push_back(std::move(record));
    return out;
}

void opened(const Handlers& wrapped, struct tcp_conn* tc) {
    auto* record = static_cast<Record*>(wrapped.arg);
    if (!tc) {
        t_reports.erase(record);
        return;
    }
    struct tcp_helper* helper = nullptr;
    // Without it the record stays until the connection closes or the thread ends.
    if (tcp_register_helper(&helper, tc, kHelperLayer, nullptr, nullptr, nullptr, nullptr) == 0)
        record->helper.reset(static_cast<struct tcp_helper*>(mem_ref(helper)));
}

}  // namespace sipstack::tcp_close_reports
