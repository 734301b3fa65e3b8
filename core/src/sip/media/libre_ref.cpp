#include "sip/media/libre_ref.h"

#include <new>

// libre last: its headers define macros that upset the standard library.
#include <re.h>

namespace libre {

static_assert(sizeof(struct tmr) <= 64 && alignof(struct tmr) <= 8, "libre::Timer's storage is too small for struct tmr");

void release_object(void* object) { mem_deref(object); }

Timer::Timer() {
    ::new (static_cast<void*>(storage_)) tmr{};
    tmr_init(timer());
}
Timer::~Timer() { tmr_cancel(timer()); }

struct tmr* Timer::timer() { return std::launder(reinterpret_cast<struct tmr*>(storage_)); }
const struct tmr* Timer::timer() const { return std::launder(reinterpret_cast<const struct tmr*>(storage_)); }

void Timer::start(std::uint64_t delay_ms, Handler handler, void* arg) { tmr_start(timer(), delay_ms, handler, arg); }
void Timer::cancel() { tmr_cancel(timer()); }
bool Timer::running() const { return tmr_isrunning(timer()); }
std::uint64_t Timer::remaining_ms() const { return tmr_get_expire(timer()); }

}  // namespace libre
