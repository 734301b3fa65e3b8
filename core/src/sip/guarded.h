#pragma once
// One value behind a lock of its own: read as a copy, replaced whole, or
// changed by a function that runs under the lock. The function must not call
// out (no stack call, event or store access), and what it returns leaves as
// a copy, so no reference into the value outlives the lock.

#include <mutex>
#include <utility>

namespace sip {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

    // The value before.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }

    template <class Change>
    auto with(Change&& change) {
        std::lock_guard lock(mutex_);
        return change(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace sip
